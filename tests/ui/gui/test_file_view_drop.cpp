// Files and folders dropped from a file manager onto the file view: what a drop names, the view
// taking or refusing it, and the whole chain through the window (add, save, the offer of secure
// deletion) with the vault paths that "Lägg till fil" gives the same files.
#include <gtest/gtest.h>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include "core/vfs/vault_paths.h"
#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/dropped_files.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Tests dropping at three levels: the file lists made from URLs, a lone MainInterface whose
// requests a fake controller records, and a whole VaultApp with a vault on disk. The last two go
// through drop_on, which sends the drag events straight to the widget. In the app tests the dialog
// answers are queued before the drop, because the questions come up while the work runs. The
// texts, dialog calls and vault file are read only after wait_idle.
QUrl url_of(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Sends a drag entering `target` and then the drop, as a file manager's drag does; returns
// whether the view took the drop.
struct DropOutcome {
    bool enter_accepted = false;
    bool drop_accepted = false;
};
DropOutcome drop_on(QWidget* target, const QList<QUrl>& urls) {
    // Both events keep only a pointer to this data. It can live on the stack because sendEvent
    // returns after the event is handled.
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts as refused, so a true afterwards can only come from the handling of the event.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    // Qt passes a drop to the widget that accepted the drag entering, so the two events must go
    // out in this order.
    QCoreApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

TEST(DroppedFiles, FoldersGiveTheirRegularFilesAndNothingElseIsTaken) {
    testing::TempDir dir;
    const fs::path loose = dir.write("lös.txt", "l");
    const fs::path folder = dir / "mapp";
    // Written before a.txt, so the order of creation cannot pass for the sorted order that the
    // table expects.
    const fs::path b = dir.write("mapp/b.txt", "b");
    const fs::path a = dir.write("mapp/a.txt", "a");
    const fs::path deep = dir.write("mapp/under/djup.bin", "d");
    // A FIFO exists on disk but is not a regular file, and opening it for reading would wait for a
    // writer.
    ASSERT_EQ(::mkfifo((folder / "rör").c_str(), 0600), 0);
    const fs::path elsewhere = dir.write("annan/c.txt", "c");
    // The linked folder holds c.txt, so following the link would show up as an extra file in the
    // list.
    fs::create_symlink(elsewhere.parent_path(), folder / "länk-till-mapp");
    fs::create_symlink(elsewhere, folder / "länk-till-fil");

    struct Case {
        const char* what;
        QList<QUrl> urls;
        Paths expected;
    };
    // In the case of a file that comes once, djup.bin is found through its folder and then named
    // by itself. The second mention is dropped, and the order of first appearance stays.
    const Case cases[] = {
        {"one file", {url_of(loose)}, {loose}},
        {"a folder: its files sorted, links to files kept, links to folders not followed",
         {url_of(folder)},
         {a, b, folder / "länk-till-fil", deep}},
        {"files and folders in the order dropped",
         {url_of(elsewhere), url_of(folder / "under"), url_of(loose)},
         {elsewhere, deep, loose}},
        {"a file beside its folder comes once",
         {url_of(a), url_of(folder / "under"), url_of(deep)},
         {a, deep}},
        {"what is not a local file or folder is left out",
         {QUrl(QStringLiteral("https://example.org/a.txt")), url_of(dir / "saknas.txt"),
          url_of(folder / "rör"), url_of(loose)},
         {loose}},
        {"an empty folder gives nothing", {url_of(dir / "tom")}, {}},
    };
    // The table holds only the URL of this folder, so creating it here is early enough. Without it
    // the last case would test a missing path instead of an empty folder.
    fs::create_directory(dir / "tom");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(files_of_drop(c.urls), c.expected);
    }
    // One local file among other addresses is enough.
    EXPECT_TRUE(names_local_files({QUrl(QStringLiteral("https://x")), url_of(loose)}));
    EXPECT_FALSE(names_local_files({QUrl(QStringLiteral("https://x"))}));
}

class FileViewDropTest : public ::testing::Test {
  protected:
    FileViewDropTest() {
        view.resize(900, 600);
        view.show();
    }
    // Members are destroyed in reverse, so the view goes before the controller it refers to and
    // before the scripted dialogs.
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    testing::FakeScreenController app;
    MainInterface view{nullptr, app};
};

TEST_F(FileViewDropTest, ADropAsksForTheFilesOnlyWithAVaultAndNoWorkRunning) {
    const fs::path a = dir.write("mapp/a.txt", "a");
    const fs::path b = dir.write("mapp/under/b.txt", "b");
    const QList<QUrl> urls{url_of(dir / "mapp")};

    // No vault open yet: nothing is taken.
    DropOutcome outcome = drop_on(&view, urls);
    EXPECT_FALSE(outcome.enter_accepted);
    EXPECT_FALSE(outcome.drop_accepted);
    // An empty list still counts as an open vault, so from here on only running work can refuse a
    // drop of local files.
    view.show_files({});

    // While work runs the drop is refused, as the disabled button refuses.
    view.set_busy(true);
    outcome = drop_on(&view, urls);
    EXPECT_FALSE(outcome.enter_accepted);
    EXPECT_FALSE(outcome.drop_accepted);
    EXPECT_TRUE(app.added.empty());

    view.set_busy(false);
    outcome = drop_on(&view, urls);
    EXPECT_TRUE(outcome.enter_accepted);
    EXPECT_TRUE(outcome.drop_accepted);
    // The dropped folder gives one request holding both files, not one request for each file.
    ASSERT_EQ(app.added.size(), 1u);
    EXPECT_EQ(app.added[0], (Paths{a, b}));

    // A drop of nothing the vault could take asks for nothing.
    outcome = drop_on(&view, {QUrl(QStringLiteral("https://example.org/a.txt"))});
    EXPECT_FALSE(outcome.drop_accepted);
    // Still the single request from the drop before.
    EXPECT_EQ(app.added.size(), 1u);
    EXPECT_TRUE(dialogs->calls.isEmpty());
}

TEST(FileViewDropChain, ADroppedFolderIsAddedSavedAndOfferedForSecureDeletionAsTheButtonDoes) {
    const char* const password = "släpp-lösen";
    testing::TempDir dir;
    // The handle is released at once, because the app could not open a vault that is still in use
    // here.
    testing::make_fast_vault(dir, password).reset();
    const fs::path vault = dir / "test.vault";
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ui.start_open(vault, QString::fromUtf8(password));
    ASSERT_TRUE(ui.wait_for_file_view());
    // Drops the texts shown while opening, so that front() below is the first text of the drop.
    ui.history.clear();

    const fs::path a = dir.write("släppt/a.txt", "alfa");
    const fs::path b = dir.write("släppt/bilder/b.jpg", "bravo");
    dialogs->yes_no_answers.push_back(false);  // keep the originals
    const DropOutcome outcome = drop_on(app.main_interface, {url_of(dir / "släppt")});
    EXPECT_TRUE(outcome.drop_accepted);
    ASSERT_TRUE(ui.wait_idle());

    EXPECT_EQ(ui.texts().front(), QStringLiteral("Lägger till 2 fil(er)..."));
    EXPECT_EQ(ui.texts().back(), QStringLiteral("Filer tillagda och sparade!"));
    const auto offers = dialogs->calls_of(QStringLiteral("ask_yes_no"));
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].title, QStringLiteral("Säkerhetsradera originalfiler?"));
    // The paths below the folder, as choosing the same two files with the button names them.
    const auto base = find_common_base({a, b});
    // The common base of the two files is the dropped folder, which leaves /a.txt and
    // /bilder/b.jpg. The next line checks these as literals, so the comparison with the vault does
    // not rest on the helpers alone.
    const std::vector<std::string> expected{vault_path_for(a, base), vault_path_for(b, base)};
    EXPECT_EQ(expected, (std::vector<std::string>{"/a.txt", "/bilder/b.jpg"}));
    // Reads the vault file on disk, which shows that the files were saved and not just added in
    // memory.
    EXPECT_EQ(testing::peek_vault_file(vault, password)->list_files(), expected);
    EXPECT_TRUE(fs::exists(a));
}

TEST(FileViewDropChain, ADroppedFileWhoseNameIsTakenIsAskedAboutAsTheButtonAsks) {
    const char* const password = "släpp-lösen";
    testing::TempDir dir;
    testing::make_fast_vault(dir, password, {{"/a.txt", "gammal"}}).reset();
    const fs::path vault = dir / "test.vault";
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ui.start_open(vault, QString::fromUtf8(password));
    ASSERT_TRUE(ui.wait_for_file_view());

    const fs::path a = dir.write("släppt/a.txt", "ny alfa");
    // The vault already holds /a.txt, so the drop of a.txt must ask. This answer keeps the old
    // file and stores the new one as /a (2).txt.
    dialogs->add_clash_answers.push_back(AddClashAnswer::keep_both);
    dialogs->yes_no_answers.push_back(false);  // keep the original
    EXPECT_TRUE(drop_on(app.main_interface, {url_of(a)}).drop_accepted);
    ASSERT_TRUE(ui.wait_idle());

    const auto asked = dialogs->calls_of(QStringLiteral("ask_add_clash"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Filen /a.txt finns redan i valvet.")));
    // The older file comes first here, although a space sorts before a dot and sorting by name
    // would put /a (2).txt ahead.
    EXPECT_EQ(testing::peek_vault_file(vault, password)->list_files(),
              (std::vector<std::string>{"/a.txt", "/a (2).txt"}));
}

}  // namespace
}  // namespace dolbrix
