// Adding files whose vault paths are taken: the question per clash and its five answers, settled
// before any work starts, the whole chain through the window, and the question box itself.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/add_plan.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using A = AddClashAnswer;
using testing::VaultAppDriver;

// Checks how name clashes are settled when files are added, at three levels. AddPlanTest calls
// plan_add with scripted answers and compares the resulting plan, without touching the vault.
// AddClashWindow sends the same choices through the running window and reads the vault file back
// from disk. The last tests open the real dialogs and operate them from a timer, since those calls
// block until they are answered.
const char* const PASSWORD = "krock-lösen";
const QString TITLE = QStringLiteral("Filen finns redan i valvet");

// (vault path, replace) of each planned item.
using Planned = std::vector<std::pair<std::string, bool>>;

// Reduces a plan to comparable pairs in plan order, so one EXPECT_EQ checks the paths, the replace
// flags and the order together.
Planned planned(const AddPlan& plan) {
    Planned out;
    for (const AddItem& item : plan.items) {
        out.emplace_back(item.vault_path, item.replace);
    }
    return out;
}

class AddPlanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both /rapport.txt and its first numbered name are taken, so keeping both has to go on to
        // (3).
        vfs = testing::make_fast_vault(
            dir, PASSWORD,
            {{"/rapport.txt", "gammal"}, {"/rapport (2).txt", "äldre"}, {"/bilder/a.jpg", "a"}});
        rapport = dir.write("val/rapport.txt", "ny rapport");
        ny = dir.write("val/ny.txt", "ny");
        // Chosen together with the other two, this file keeps its subfolder and becomes
        // /bilder/a.jpg, which the vault holds already. Of the three files, only ny is free of a
        // clash.
        bild = dir.write("val/bilder/a.jpg", "ny a");
    }
    // Loads the answers, forgets the calls of an earlier plan so that asked() covers this one
    // alone, and checks that each answer was used. An unused answer would otherwise be left for a
    // later question.
    std::optional<AddPlan> plan(const std::vector<fs::path>& files, std::vector<A> answers) {
        dialogs->add_clash_answers.assign(answers.begin(), answers.end());
        dialogs->calls.clear();
        std::optional<AddPlan> result = plan_add(nullptr, *vfs, files);
        EXPECT_TRUE(dialogs->add_clash_answers.empty()) << "fewer questions than answers";
        return result;
    }
    // Returns the question texts in the order they were asked, and checks the title of each on the
    // way.
    QStringList asked() const {
        QStringList texts;
        for (const auto& call : dialogs->calls_of("ask_add_clash")) {
            EXPECT_EQ(call.title, TITLE);
            texts << call.text;
        }
        return texts;
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    std::shared_ptr<VirtualFileSystem> vfs;
    fs::path rapport, ny, bild;
};

TEST_F(AddPlanTest, EachAnswerDecidesOnlyItsOwnFile) {
    struct Case {
        const char* what;
        std::vector<A> answers;
        int questions;
        Planned items;
        int skipped;
    };
    // Answers are consumed in file order, and only by files that clash. With "replace, skip", the
    // first goes to rapport, ny takes none, and the second goes to bild, which leaves two items
    // and one skipped. With "replace all", the single answer also settles bild, so only one
    // question is asked.
    for (const Case& c : std::vector<Case>{
             {"replace, skip",
              {A::replace, A::skip},
              2,
              {{"/rapport.txt", true}, {"/ny.txt", false}},
              1},
             {"replace all",
              {A::replace_all},
              1,
              {{"/rapport.txt", true}, {"/ny.txt", false}, {"/bilder/a.jpg", true}},
              0},
             {"skip, skip", {A::skip, A::skip}, 2, {{"/ny.txt", false}}, 2},
             // Numbered past the numbers the vault holds already.
             {"keep both, keep both",
              {A::keep_both, A::keep_both},
              2,
              {{"/rapport (3).txt", false}, {"/ny.txt", false}, {"/bilder/a (2).jpg", false}},
              0},
         }) {
        SCOPED_TRACE(c.what);
        const std::optional<AddPlan> result = plan({rapport, ny, bild}, c.answers);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(asked().size(), c.questions);
        EXPECT_EQ(planned(*result), c.items);
        EXPECT_EQ(result->skipped, c.skipped);
        EXPECT_FALSE(result->refused.has_value());
    }
    EXPECT_EQ(vfs->get_file_count(), 3u) << "planning changes nothing";
}

TEST_F(AddPlanTest, TheQuestionNamesTheVaultPathTheNewFileAndTheNumberedName) {
    plan({rapport}, {A::skip});
    // The whole text is compared. It offers (3), the name that keeping both would really use,
    // because (2) is taken in the vault.
    EXPECT_EQ(asked(), QStringList{QString::fromStdString(
                           "Filen /rapport.txt finns redan i valvet.\n\nVill du ersätta den med " +
                           rapport.string() +
                           "?\n\nMed \"Behåll båda\" läggs den nya filen till som /rapport "
                           "(3).txt.")});
}

TEST_F(AddPlanTest, CancelPlansNothingEvenAfterEarlierAnswers) {
    // The replacement already accepted for rapport is thrown away too: the result is no plan at
    // all, not a shorter one.
    EXPECT_FALSE(plan({rapport, ny, bild}, {A::replace, A::cancel}).has_value());
    EXPECT_FALSE(plan({rapport}, {}).has_value()) << "an unscripted question answers Avbryt";
}

TEST_F(AddPlanTest, TwoChosenFilesOfOneVaultPathClashToo) {
    // The first one is planned; the second is asked about.
    std::optional<AddPlan> result = plan({ny, ny}, {A::keep_both});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(planned(*result), (Planned{{"/ny.txt", false}, {"/ny (2).txt", false}}));
    EXPECT_TRUE(asked().at(0).startsWith("Flera av de valda filerna hamnar som /ny.txt i valvet."));

    // Replacing drops the earlier one, so its original is never offered for deletion.
    result = plan({ny, ny}, {A::replace});
    ASSERT_TRUE(result.has_value());
    // The flag stays false although the answer was to replace: what gives way is a planned item,
    // not a file in the vault. The dropped file counts as skipped.
    EXPECT_EQ(planned(*result), (Planned{{"/ny.txt", false}}));
    EXPECT_EQ(result->skipped, 1);

    // The first question is about the file in the vault, the second about the item just planned.
    // The one item left must still carry the replace flag, because the vault holds that path.
    result = plan({rapport, rapport}, {A::replace, A::replace});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(planned(*result), (Planned{{"/rapport.txt", true}}));
}

TEST_F(AddPlanTest, NoClashAsksNothing) {
    const std::optional<AddPlan> result = plan({ny, dir.write("val/annan.txt", "x")}, {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(planned(*result), (Planned{{"/ny.txt", false}, {"/annan.txt", false}}));
    EXPECT_TRUE(asked().isEmpty());
}

// ---- Through the window ----

class AddClashWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The returned vault is not kept, so the window opens the file by itself with the
        // password.
        testing::make_fast_vault(dir, PASSWORD,
                                 {{"/rapport.txt", "gammal"}, {"/annan.txt", "annan"}});
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
    }
    // The stored files and their sizes, as the vault file holds them.
    std::map<std::string, std::uint64_t> on_disk() const {
        std::map<std::string, std::uint64_t> sizes;
        const auto peek = testing::peek_vault_file(vault, PASSWORD);
        for (const std::string& path : peek->list_files()) {
            // A missing size becomes 0, which matches none of the sizes expected in these tests.
            sizes[path] = peek->get_file_size(path).value_or(0);
        }
        return sizes;
    }

    // The order of the members matters: vault is built from dir, and ui refers to app and dialogs.
    // They are destroyed in reverse, so the driver goes before what it refers to.
    testing::TempDir dir;
    const fs::path vault = dir / "test.vault";
    testing::ScopedScriptedDialogs dialogs;
    // A fixed screen size keeps the window's layout independent of the machine that runs the test.
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
};

TEST_F(AddClashWindow, ReplaceIsOneSaveAndTheOtherFilesAreAddedAsWell) {
    const fs::path rapport = dir.write("val/rapport.txt", "ny version");
    const fs::path ny = dir.write("val/ny.txt", "ny");
    dialogs->add_clash_answers.push_back(A::replace);
    dialogs->yes_no_answers.push_back(false);  // keep the originals
    ui.add({rapport, ny});
    ASSERT_TRUE(ui.wait_idle());

    EXPECT_EQ(dialogs->calls_of("ask_add_clash").size(), 1);
    // The sizes tell which version was stored: "ny version" has 10 bytes where the old "gammal"
    // had 6.
    EXPECT_EQ(on_disk(), (std::map<std::string, std::uint64_t>{
                             {"/annan.txt", 5}, {"/rapport.txt", 10}, {"/ny.txt", 2}}));
    EXPECT_EQ(ui.history.back().text, "Filer tillagda och sparade!");
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 3);
    EXPECT_FALSE(app.vfs()->is_dirty());
}

TEST_F(AddClashWindow, CancelAddsNothingAndKeepBothAddsANumberedCopy) {
    const fs::path rapport = dir.write("val/rapport.txt", "ny version");
    const fs::path ny = dir.write("val/ny.txt", "ny");
    // The full bytes are kept, so a write that altered the file in any way is noticed, not only a
    // change in its list of files.
    const std::string before = testing::read_file(vault);

    dialogs->add_clash_answers.push_back(A::cancel);
    // The file without a clash comes first, yet cancelling at the second one must leave it out as
    // well.
    ui.add({ny, rapport});
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(testing::read_file(vault), before);
    EXPECT_FALSE(app.vfs()->is_dirty());
    EXPECT_EQ(ui.history.back().text, "Tillägg avbrutet");
    EXPECT_TRUE(dialogs->calls_of("ask_yes_no").isEmpty()) << "no offer for nothing added";
    EXPECT_TRUE(app.main_interface->add_button->isEnabled());

    dialogs->add_clash_answers.push_back(A::keep_both);
    dialogs->yes_no_answers.push_back(false);
    ui.add({ny, rapport});
    ASSERT_TRUE(ui.wait_idle());
    // The old report keeps its 6 bytes under its own name, and the new one is stored with 10 bytes
    // under the numbered name.
    EXPECT_EQ(
        on_disk(),
        (std::map<std::string, std::uint64_t>{
            {"/annan.txt", 5}, {"/rapport.txt", 6}, {"/ny.txt", 2}, {"/rapport (2).txt", 10}}));

    // Skipping the only file stores nothing and says so.
    dialogs->add_clash_answers.push_back(A::skip);
    // The step before stored /ny.txt, so the same file clashes this time and the scripted skip is
    // used.
    ui.add({ny});
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.history.back().text, "Inga filer tillagda");
    EXPECT_EQ(on_disk().size(), 4u);
}

TEST_F(AddClashWindow, TheOfferAfterAFolderAddListsEachFullPath) {
    // Two originals of one name in different folders: only their paths tell them apart.
    const fs::path top = dir.write("mapp/a.txt", "ett");
    const fs::path inner = dir.write("mapp/inre/a.txt", "två");
    const fs::path deep = dir.write("mapp/inre/djup/b.txt", "tre");
    dialogs->yes_no_answers.push_back(false);
    ui.add({top, inner, deep});
    ASSERT_TRUE(ui.wait_idle());

    const auto offers = dialogs->calls_of("ask_yes_no");
    ASSERT_EQ(offers.size(), 1);
    // The paths stand one to a line in the order they were chosen, and the blank line after the
    // last shows that the list ends there.
    EXPECT_TRUE(offers[0].text.contains(QString::fromStdString(
        "Filer:\n" + top.string() + "\n" + inner.string() + "\n" + deep.string() + "\n\n")))
        << offers[0].text.toStdString();
    EXPECT_TRUE(offers[0].text.endsWith("wear leveling!"));
}

// ---- The real boxes ----

QAbstractButton* button_named(QWidget* box, const char* text) {
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
        if (b->text() == QString::fromUtf8(text)) {
            return b;
        }
    }
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

TEST(AddClashQuestion, ReturnSkipsEscapeCancelsAndEachButtonAnswersItself) {
    struct Case {
        const char* what;
        std::function<void(QWidget*)> act;
        A expected;
    };
    // Builds an action that clicks the named button. It captures only the pointer, which stays
    // valid because the names are string literals.
    auto click = [](const char* text) {
        return [text](QWidget* box) { button_named(box, text)->click(); };
    };
    for (const Case& c : std::vector<Case>{
             {"Return", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); }, A::skip},
             {"Escape", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }, A::cancel},
             {"close", [](QWidget* box) { box->close(); }, A::cancel},
             {"Ersätt", click("Ersätt"), A::replace},
             {"Ersätt alla", click("Ersätt alla"), A::replace_all},
             {"Hoppa över", click("Hoppa över"), A::skip},
             {"Behåll båda", click("Behåll båda"), A::keep_both},
             {"Avbryt", click("Avbryt"), A::cancel},
         }) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        // ask_add_clash runs its own event loop until the box is answered. The action is therefore
        // queued first and runs inside that loop, once the box is the active modal widget; queued
        // afterwards, it would never be reached. Capturing locals by reference works because they
        // outlive the blocking call.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons()) {
                seen << b->text();
            }
            // Paths may contain characters that look like markup. As plain text, the <b> in this
            // question is shown and not interpreted.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            c.act(box);
        });
        QtDialogs qt;
        EXPECT_EQ(qt.ask_add_clash(nullptr, TITLE, QStringLiteral("<b>/x.txt</b>")), c.expected);
        EXPECT_EQ(seen.size(), 5);
    }
}

TEST(LongQuestion, ALongTextScrollsAndReturnAnswersNo) {
    // Two hundred lines make the text taller than the scroll area's maximum height, which the
    // comparison below depends on.
    QStringList lines;
    for (int i = 0; i < 200; ++i) {
        lines << QStringLiteral("/hem/användare/mapp/fil%1.txt").arg(i);
    }
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Ja" : "Return");
        // Starts as false, so the final check also fails if the timer's function returns early at
        // one of its ASSERTs.
        bool scrolls = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("long_question_text"));
            ASSERT_NE(area, nullptr);
            // The dialog stays within a screen's height; the text is taller and scrolls.
            scrolls = area->widget()->sizeHint().height() > area->maximumHeight();
            if (yes) {
                button_named(dialog, "Ja")->click();
            } else {
                // Return has to give the answer no, so a key pressed without reading cannot accept
                // the question; yes takes a click on its button.
                QTest::keyClick(dialog, Qt::Key_Return);
            }
        });
        QtDialogs qt;
        EXPECT_EQ(qt.ask_yes_no(nullptr, QStringLiteral("Fråga"), lines.join('\n'), true), yes);
        EXPECT_TRUE(scrolls);
    }
}

}  // namespace
}  // namespace dolbrix
