// Extracting from the window into a folder that already holds some of the names: the overwrite
// question and its four answers, files ticked across vault folders, the count of
// skipped files in the result, a file that appears after the question, and the question box.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <set>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/extraction_plan.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::VaultAppDriver;

// Extracts through the real window and compares three records of each run: the questions the
// scripted dialogs noted, the bytes on disk and the status texts in the driver's history. Most
// tests open a vault through the login screen and call extract_all, which queues the answers
// before the run and waits until the window is idle before a result is read. Two tests go without
// the window: one changes the folder between plan_extraction and the extraction that uses its
// plan, and one operates the message box that QtDialogs shows.
const QColor GREEN = VaultAppDriver::colour("green");
const QColor ORANGE = VaultAppDriver::colour("orange");
const char* const PASSWORD = "rätt lösen";
const QString TITLE = QStringLiteral("Filen finns redan");

QString question(const char* name) {
    return QStringLiteral("Filen %1 finns redan i mappen. Vill du skriva över den?").arg(name);
}

// Lists direct children only, folders included, so a nested tree shows up as its top names. The
// set makes comparisons independent of the order in which the file system returns entries.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class VaultAppExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }

    // Opens a fast-mode vault holding `files` through the login screen.
    void open_vault(const std::vector<testing::StoredFile>& files) {
        testing::make_fast_vault(dir, PASSWORD, files);  // dropped at once: the lock goes too
        ui.start_open(dir / "test.vault", QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
    }

    // Ticks every row and extracts into `folder`, answering the overwrite questions in turn.
    void extract_all(const fs::path& folder, const std::vector<OverwriteAnswer>& answers) {
        // Answers and recorded calls are replaced, not added to, so a second run in the same test
        // sees only its own questions.
        dialogs->overwrite_answers.assign(answers.begin(), answers.end());
        dialogs->calls.clear();
        QTest::mouseClick(app.main_interface->select_all_button, Qt::LeftButton);
        // Taken just before the extraction starts, so a history longer than this proves that the
        // run itself wrote a status.
        mark = ui.history.size();
        ui.extract(folder);
        ASSERT_TRUE(ui.wait_idle());
        // Catches a question that was never asked. One question too many shows up when the test
        // compares questions_asked() with its list.
        EXPECT_TRUE(dialogs->overwrite_answers.empty()) << "fewer questions than answers";
    }

    // Returns the texts in the order asked, since the last extract_all. The title is checked here,
    // so each test that reads the texts checks it too.
    QStringList questions_asked() const {
        QStringList texts;
        for (const auto& call : dialogs->calls_of("ask_overwrite")) {
            EXPECT_EQ(call.title, TITLE);
            texts << call.text;
        }
        return texts;
    }

    // Members are destroyed in reverse order: the driver goes before the window it refers to, then
    // the dialogs, and the folder last.
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
    std::size_t mark = 0;
};

// One open vault serves all cases. Three names collide in each fresh folder and d.txt does not, so
// d.txt shows whether files without a conflict are still written.
TEST_F(VaultAppExtractTest, EachAnswerToTheOverwriteQuestion) {
    using A = OverwriteAnswer;
    struct Case {
        const char* what;
        std::vector<A> answers;
        // How many of the three possible questions are asked, counted from a.txt: "yes to all"
        // ends them after one, a cancel at b.txt after two.
        int questions;
        std::set<std::string> replaced;  // of a.txt, b.txt, c.txt, which hold new bytes after
        bool d_written;
        QString status;
        QColor colour;
    };
    // Each content is "ny " plus the first letter of the file name; the check in the loop rebuilds
    // it from name[0].
    open_vault({{"/a.txt", "ny a"}, {"/b.txt", "ny b"}, {"/c.txt", "ny c"}, {"/d.txt", "ny d"}});
    int n = 0;
    // The counts in the status include d.txt. For "yes, skip, yes", a.txt, c.txt and d.txt make 3
    // extracted, and b.txt is the 1 skipped. After "yes, then cancel" even a.txt keeps its old
    // bytes, although it had its yes: answers must be complete before anything is written.
    for (const Case& c : std::vector<Case>{
             {"yes, skip, yes",
              {A::yes, A::skip, A::yes},
              3,
              {"a.txt", "c.txt"},
              true,
              "✓ 3 fil(er) extraherade, 1 hoppades över!",
              GREEN},
             {"yes to all",
              {A::yes_to_all},
              1,
              {"a.txt", "b.txt", "c.txt"},
              true,
              "✓ 4 fil(er) extraherade!",
              GREEN},
             {"skip each",
              {A::skip, A::skip, A::skip},
              3,
              {},
              true,
              "✓ 1 fil(er) extraherade, 3 hoppades över!",
              GREEN},
             {"yes, then cancel",
              {A::yes, A::cancel},
              2,
              {},
              false,
              "Extrahering avbruten",
              ORANGE},
         }) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, ut1, ut2 and so on, so that files written by one case cannot
        // cause questions in the next.
        const fs::path out = dir / ("ut" + std::to_string(++n));
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            dir.write(out / name, "gammal");
        }
        extract_all(out, c.answers);

        const QStringList all{question("a.txt"), question("b.txt"), question("c.txt")};
        // Order matters as well as number: with c.questions at 2 the list must be a.txt, then
        // b.txt.
        EXPECT_EQ(questions_asked(), all.mid(0, c.questions));
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            EXPECT_EQ(read_file(out / name),
                      c.replaced.count(name) ? std::string("ny ") + name[0] : "gammal")
                << name;
        }
        EXPECT_EQ(fs::exists(out / "d.txt"), c.d_written);
        if (c.d_written) {
            EXPECT_EQ(read_file(out / "d.txt"), "ny d");
        }
        // Three old files, plus d.txt when it is written. The names were checked above, so one
        // more entry can only be a leftover.
        EXPECT_EQ(names_in(out).size(), c.d_written ? 4u : 3u) << "no temporary file is left";
        ASSERT_GT(ui.history.size(), mark);
        EXPECT_EQ(ui.history.back().text, c.status);
        EXPECT_EQ(ui.history.back().colour, c.colour);
        EXPECT_FALSE(app.busy());
    }
}

TEST_F(VaultAppExtractTest, FilesTickedAcrossFoldersKeepTheirFoldersBelowTheSharedOne) {
    // The deepest folder shared by all six is /arkiv, and only what lies below it is kept. The
    // three files named rapport.txt therefore do not collide. In the vault /arkiv/d is both a file
    // and a folder, which a disk folder cannot hold.
    open_vault({{"/arkiv/a/rapport.txt", "A"},
                {"/arkiv/b/rapport.txt", "B"},
                {"/arkiv/b/djup/rapport.txt", "C"},
                {"/arkiv/README", "R1"},
                {"/arkiv/d", "D-fil"},
                {"/arkiv/d/README", "R2"}});

    // An empty folder: nothing is asked, the tree below /arkiv comes out, and the file named
    // like a folder of the tree is numbered.
    const fs::path empty = dir / "tom";
    fs::create_directories(empty);
    extract_all(empty, {});
    EXPECT_TRUE(questions_asked().isEmpty());
    EXPECT_EQ(read_file(empty / "a/rapport.txt"), "A");
    EXPECT_EQ(read_file(empty / "b/rapport.txt"), "B");
    EXPECT_EQ(read_file(empty / "b/djup/rapport.txt"), "C");
    EXPECT_EQ(read_file(empty / "README"), "R1");
    EXPECT_EQ(read_file(empty / "d (2)"), "D-fil");
    EXPECT_EQ(read_file(empty / "d/README"), "R2");
    // Five top names for six files: djup and the three rapport.txt lie deeper, and d holds the
    // second README.
    EXPECT_EQ(names_in(empty), (std::set<std::string>{"a", "b", "README", "d", "d (2)"}));
    EXPECT_EQ(ui.history.back().text, "✓ 6 fil(er) extraherade!");

    // A folder holding some of the destinations: each is asked about by its path below the
    // folder, and the answers apply to that destination only.
    const fs::path full = dir / "full";
    dir.write(full / "b/rapport.txt", "gammal b");
    dir.write(full / "b/djup/rapport.txt", "gammal c");
    // Has the same file name as three of the vault files but is no destination, so it must be
    // neither asked about nor touched.
    dir.write(full / "rapport.txt", "ingen av dem");
    extract_all(full, {OverwriteAnswer::skip, OverwriteAnswer::yes});
    EXPECT_EQ(questions_asked(),
              (QStringList{question("b/rapport.txt"), question("b/djup/rapport.txt")}));
    EXPECT_EQ(read_file(full / "a/rapport.txt"), "A");
    EXPECT_EQ(read_file(full / "b/rapport.txt"), "gammal b");
    EXPECT_EQ(read_file(full / "b/djup/rapport.txt"), "C");
    EXPECT_EQ(read_file(full / "rapport.txt"), "ingen av dem");
    // Six files less the skipped b/rapport.txt.
    EXPECT_EQ(ui.history.back().text, "✓ 5 fil(er) extraherade, 1 hoppades över!");
}

TEST_F(VaultAppExtractTest, AVaultFolderThatWouldLeaveTheChosenFolderWritesNothing) {
    // Alone it comes out as "y.txt"; beside another file its ".." would be kept.
    open_vault({{"/a/x.txt", "x"}, {"/../y.txt", "y"}});
    // One level deeper than the other tests, so that a file climbing out by one ".." would land in
    // "ut", where it can be seen.
    const fs::path out = dir / "ut" / "inre";
    fs::create_directories(out);
    extract_all(out, {});
    EXPECT_TRUE(questions_asked().isEmpty());
    // The harmless x.txt is missing too: one bad path stops the whole run.
    EXPECT_TRUE(names_in(out).empty());
    EXPECT_EQ(names_in(dir / "ut"), std::set<std::string>{"inre"});
    EXPECT_TRUE(ui.history.back().text.startsWith("Fel vid extrahering: "))
        << ui.history.back().text.toStdString();
    EXPECT_FALSE(app.busy());
}

// A file that turns up after the question was settled is kept: only a file the user agreed to
// overwrite may be replaced, and the run stops with an error instead.
TEST(ExtractionPlan, AFileThatAppearsAfterTheQuestionIsNotOverwritten) {
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    // Kept open here, since the extraction below reads from it directly.
    auto vfs =
        testing::make_fast_vault(dir, PASSWORD, {{"/x/ny.txt", "ny"}, {"/x/gammal.txt", "ny"}});
    const fs::path out = dir / "ut";
    dir.write(out / "gammal.txt", "före frågan");

    dialogs->overwrite_answers.push_back(OverwriteAnswer::yes);
    // Only gammal.txt exists at this point, so the single queued answer is enough.
    const auto plan = plan_extraction(nullptr, {"/x/gammal.txt", "/x/ny.txt"}, out);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(dialogs->calls_of("ask_overwrite").size(), 1);
    dir.write(out / "gammal.txt", "efter frågan");  // the agreed overwrite still happens
    dir.write(out / "ny.txt", "kom under tiden");   // nobody was asked about this one

    QWidget window;
    AsyncOperations ops(&window);
    testing::ResultCatcher<ExtractResult> catcher;
    // No question is asked from here on; the items carry what was agreed when the plan was made.
    ops.extract_named_files(vfs, plan->items, out.string(), catcher.callback());
    ASSERT_TRUE(catcher.wait());
    EXPECT_FALSE(catcher.result().success);
    EXPECT_EQ(catcher.result().error,
              "Failed to extract file: " + (out / "ny.txt").string() + " already exists");
    // gammal.txt comes first in the plan and keeps its new bytes: a later failure does not undo
    // files already written.
    EXPECT_EQ(read_file(out / "gammal.txt"), "ny");
    EXPECT_EQ(read_file(out / "ny.txt"), "kom under tiden");
    EXPECT_EQ(names_in(out), (std::set<std::string>{"gammal.txt", "ny.txt"}));
}

// The real question box: its buttons, Return keeping the file, Escape cancelling.
TEST(OverwriteQuestion, ReturnSkipsAndEscapeCancels) {
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> act;
        OverwriteAnswer expected;
    };
    // Compares the whole text, so "Ja" does not match "Ja till alla".
    auto button = [](QMessageBox* box, const char* text) {
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == QString::fromUtf8(text)) {
                return b;
            }
        }
        ADD_FAILURE() << "no button " << text;
        return static_cast<QAbstractButton*>(nullptr);
    };
    for (const Case& c : std::vector<Case>{
             {"Return", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); },
              OverwriteAnswer::skip},
             {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); },
              OverwriteAnswer::cancel},
             {"close", [](QMessageBox* box) { box->close(); }, OverwriteAnswer::cancel},
             {"Ja", [&](QMessageBox* box) { button(box, "Ja")->click(); }, OverwriteAnswer::yes},
             {"Ja till alla", [&](QMessageBox* box) { button(box, "Ja till alla")->click(); },
              OverwriteAnswer::yes_to_all},
             {"Hoppa över", [&](QMessageBox* box) { button(box, "Hoppa över")->click(); },
              OverwriteAnswer::skip},
             {"Avbryt", [&](QMessageBox* box) { button(box, "Avbryt")->click(); },
              OverwriteAnswer::cancel},
         }) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        // ask_overwrite blocks in the box's own event loop, so the answer has to be queued first.
        // The timer fires once that loop runs, when the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons()) {
                seen << b->text();
            }
            // With plain text a file name such as "<b>x</b>.txt" is shown as it is, not as bold
            // text.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            c.act(box);
        });
        QtDialogs qt;
        EXPECT_EQ(qt.ask_overwrite(nullptr, TITLE, question("<b>x</b>.txt")), c.expected);
        // Noted before the box was answered. Four in number and each of the four texts present
        // means no other button.
        EXPECT_EQ(seen.size(), 4);
        for (const char* text : {"Ja", "Ja till alla", "Hoppa över", "Avbryt"}) {
            EXPECT_TRUE(seen.contains(QString::fromUtf8(text))) << text;
        }
    }
}

}  // namespace
}  // namespace dolbrix
