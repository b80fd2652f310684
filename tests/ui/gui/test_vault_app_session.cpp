// One whole session through the real widgets, in standard mode as the program runs it: create
// a vault, the open that follows, add seven files and let the originals be deleted, extract
// two, remove two, log out. Each save is checked on disk, and the log-out's wiping in memory.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/file_view_rows.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::StatusEntry;
using testing::VaultAppDriver;

// Cyan marks a step still running, orange the secure deletion of originals, and green a result, or
// the removal text shown while its save runs.
const QColor CYAN = VaultAppDriver::colour("#00CED1");
const QColor GREEN = VaultAppDriver::colour("green");
const QColor ORANGE = VaultAppDriver::colour("orange");

// Reads the four bytes at offsets 26 to 29 as one big-endian number: each turn shifts the value
// eight bits up and puts the next byte lowest, so 00 00 00 04 gives 4.
std::uint32_t header_time_cost(const std::filesystem::path& vault) {
    const std::string bytes = testing::read_file(vault);
    EXPECT_GE(bytes.size(), 38u);
    std::uint32_t v = 0;
    for (int i = 26; i < 30; ++i) {
        // The cast through unsigned char matters where char is signed: a byte of 0x80 or more
        // would otherwise widen with its high bits set and overwrite the bytes already read.
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    }
    return v;
}

// Read from the file's bytes: the window may hold the vault's lock meanwhile.
std::vector<std::string> stored_names(const std::filesystem::path& vault, const char* password) {
    auto vfs = testing::peek_vault_file(vault, password);
    return vfs->list_files();
}

// These are EXPECT checks, so a wrong entry does not stop the caller's loop over the history, and
// the streamed text tells which entry failed.
void expect_progress(const StatusEntry& e, const QColor& colour) {
    EXPECT_EQ(e.colour, colour) << e.text.toStdString();
    EXPECT_TRUE(e.bold) << e.text.toStdString();
    EXPECT_EQ(e.pixel_size, 13) << e.text.toStdString();
    EXPECT_TRUE(e.busy) << e.text.toStdString();
}

// The parts build on each other and cannot be reordered: the added files supply the rows that are
// ticked for extraction and removal, and the removal's save is what leaves the vault clean for the
// log-out.
TEST(VaultAppSession, CreateOpenAddExtractRemoveLogout) {
    testing::TempDir dir;
    // Declared before the window, so the scripted dialogs are destroyed after it; the driver,
    // which refers to both, goes first.
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app([] { return QSize(1920, 1080); });
    VaultAppDriver ui(app, *dialogs);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const char* password = "Hemlig nyckel åäö 🔐";
    // The create step below is given the path without an extension, and the vault is expected at
    // arkiv.vault, so the test also covers that the extension is added.
    const std::filesystem::path vault = dir / "arkiv.vault";

    // ---- Create, then the open that follows ----
    ui.start_create(dir / "arkiv", QString::fromUtf8(password));
    ASSERT_TRUE(ui.wait_for_file_view());
    ASSERT_EQ(dialogs->calls_of("save_file").size(), 1);
    EXPECT_EQ(dialogs->calls_of("save_file")[0].title, "Välj plats för nytt valv");
    // The list is exact, so a line with a percentage figure would fail it. The progress timing is
    // left at its default here, and steps this short should end before the meter appears.
    EXPECT_EQ(ui.texts(), QStringList({"Öppnar valv...", "Öppnar valvfil...", "Skapar filsystem...",
                                       "Dekrypterar data...", "Laddar filer..."}));
    for (const StatusEntry& e : ui.history) {
        EXPECT_TRUE(e.on_login);
        expect_progress(e, CYAN);
        EXPECT_FALSE(e.confirm_enabled) << "confirm must be off while the vault opens";
    }
    ASSERT_TRUE(std::filesystem::exists(vault));
    EXPECT_EQ(header_time_cost(vault), 4u) << "the program creates vaults in standard mode";
    EXPECT_EQ(app.vault_path(), QString::fromStdString(vault.string()));
    EXPECT_TRUE(app.has_password());
    // The password stays in the entry while the vault is open; the log-out at the end is what must
    // empty it.
    EXPECT_EQ(app.login_screen->password_entry->text(), QString::fromUtf8(password));
    ASSERT_TRUE(app.vfs());
    EXPECT_TRUE(app.main_interface->files().empty());
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 0);
    EXPECT_FALSE(app.login_screen->isVisible());
    EXPECT_TRUE(app.main_interface->isVisible());

    // ---- Add seven files; the offer is answered with yes ----
    std::vector<std::filesystem::path> originals;
    // Size and letter both follow from the number, so content tells the files apart: fil1.txt is
    // 100 times 'b', fil3.txt 300 times 'd' and fil7.txt 700 times 'h'.
    for (int i = 1; i <= 7; ++i) {
        originals.push_back(dir.write("källor/fil" + std::to_string(i) + ".txt",
                                      std::string(100 * i, static_cast<char>('a' + i))));
    }
    // The history grows through the whole session, so the length noted here lets the checks below
    // look at this step's entries alone.
    std::size_t mark = ui.history.size();
    // The answer has to be queued before the add starts, because the question comes up while the
    // work is being waited for.
    dialogs->yes_no_answers.push_back(true);
    ui.add(originals);
    ASSERT_TRUE(ui.wait_idle());
    QStringList expected{"Lägger till 7 fil(er)..."};
    for (int i = 1; i <= 7; ++i) {
        expected << QStringLiteral("Lägger till fil %1/7...").arg(i);
    }
    expected << "✓ 7 fil(er) tillagda, sparar..."
             << "Säkerhetsraderar 7 fil(er)...";
    for (int i = 1; i <= 7; ++i) {
        expected << QStringLiteral("Säkerhetsraderar fil %1/7...").arg(i);
    }
    expected << "✓ 7 fil(er) säkerhetsraderade!";
    EXPECT_EQ(ui.texts(mark), expected);
    // The last entry is the green result and is left out, so 17 of the 18 expected entries are
    // checked as progress. Writing i + 1 < size avoids the wrap-around that size - 1 would give on
    // an empty history.
    for (std::size_t i = mark; i + 1 < ui.history.size(); ++i) {
        const StatusEntry& e = ui.history[i];
        // The eight deletion lines are orange. The line with the tick mark that says the files are
        // added is still cyan and busy, since the save is running then.
        expect_progress(e, e.text.startsWith("Säkerhets") ? ORANGE : CYAN);
        EXPECT_FALSE(e.add_enabled) << e.text.toStdString();
        EXPECT_FALSE(e.logout_enabled) << e.text.toStdString();
    }
    const StatusEntry& done = ui.history.back();
    EXPECT_EQ(done.colour, GREEN);
    EXPECT_TRUE(done.bold);
    EXPECT_TRUE(app.main_interface->add_button->isEnabled());
    EXPECT_TRUE(app.main_interface->logout_button->isEnabled());

    const QList<testing::DialogCall> offers = dialogs->calls_of("ask_yes_no");
    ASSERT_EQ(offers.size(), 1);
    EXPECT_EQ(offers[0].title, "Säkerhetsradera originalfiler?");
    EXPECT_TRUE(offers[0].warning_icon);
    // Every original by its full path, however many there are.
    std::string listed;
    for (const auto& original : originals) {
        listed += original.string() + "\n";
    }
    EXPECT_EQ(offers[0].text,
              QString::fromStdString(std::string(
                  "Filerna har lagts till i valvet.\n\n"
                  "Vill du säkerhetsradera de 7 originalfilerna från systemet?\n\n"
                  "Filer:\n" +
                  listed +
                  "\n"
                  "⚠️ VARNING:\n"
                  "- Filerna kommer att skrivas över med nollor innan de raderas\n"
                  "- Detta kan INTE ångras!\n"
                  "- Säkerhetsradering på SSD kan INTE garanteras på grund av wear leveling!")));
    // The offer comes once the save has finished and the list shows the new files.
    EXPECT_LT(ui.entry("✓ 7 fil(er) tillagda, sparar...", mark).dialog_calls,
              ui.entry("Säkerhetsraderar 7 fil(er)...", mark).dialog_calls);
    for (const auto& f : originals) {
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    }
    EXPECT_TRUE(app.added_file_paths().empty());
    ASSERT_EQ(app.main_interface->file_model->rowCount(), 7);
    // Read back from disk rather than from the window's own list, which would show the files even
    // if the save had not reached the vault.
    std::vector<std::string> on_disk = stored_names(vault, password);
    ASSERT_EQ(on_disk.size(), 7u);
    // Files of one folder land directly under the vault's root, however many were picked.
    for (const auto& name : on_disk) {
        // The search for a second slash starts at index 1 to step over the root's own: "/fil3.txt"
        // passes, while a name that kept its source folder would not.
        EXPECT_TRUE(name.starts_with("/fil") && name.ends_with(".txt") &&
                    name.find('/', 1) == std::string::npos)
            << name;
    }

    // ---- Extract two ----
    mark = ui.history.size();
    // Rows 2 and 0 are fil3.txt and fil1.txt. They are ticked out of order, and the files read
    // back below show that these two were written.
    ui.tick({2, 0});
    EXPECT_EQ(app.main_interface->selected_files().size(), 2);
    ui.extract(dir / "ut");
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.texts(mark), QStringList({"Extraherar fil 1/2...", "Extraherar fil 2/2...",
                                           "✓ 2 fil(er) extraherade!"}));
    EXPECT_EQ(ui.history.back().colour, GREEN);
    EXPECT_EQ(testing::read_file(dir / "ut" / "fil1.txt"), std::string(100, 'b'));
    EXPECT_EQ(testing::read_file(dir / "ut" / "fil3.txt"), std::string(300, 'd'));

    // ---- Remove two ----
    mark = ui.history.size();
    // Taken before the removal, since the rows close up afterwards and an index would then point
    // at another file.
    const QStringList all_before = testing::shown_paths(*app.main_interface);
    // Clears the ticks of the extraction, so that rows 0 and 2 cannot be removed along with the
    // two chosen here.
    QTest::mouseClick(app.main_interface->deselect_all_button, Qt::LeftButton);
    ui.tick({1, 3});
    const QStringList removed = app.main_interface->selected_files();
    ASSERT_EQ(removed, QStringList({all_before[1], all_before[3]}));
    ui.remove();
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.texts(mark),
              QStringList({"2 fil(er) borttagna, sparar...", "Filer borttagna och sparade!"}));
    // Unlike the add, a removal shows its text in green already while the save runs, and the
    // progress title is what says that the vault is being saved.
    const StatusEntry& removing = ui.entry("2 fil(er) borttagna, sparar...", mark);
    EXPECT_EQ(removing.colour, GREEN);
    EXPECT_EQ(removing.progress_title, "Sparar valv...");
    EXPECT_EQ(ui.history.back().colour, GREEN);
    EXPECT_EQ(dialogs->calls_of("ask_yes_no").back().title, "Bekräfta");
    ASSERT_EQ(app.main_interface->file_model->rowCount(), 5);
    on_disk = stored_names(vault, password);
    ASSERT_EQ(on_disk.size(), 5u);
    for (const QString& gone : removed) {
        EXPECT_EQ(std::count(on_disk.begin(), on_disk.end(), gone.toStdString()), 0);
    }

    // ---- Log out: a clean vault asks nothing, and the secrets are wiped ----
    const std::shared_ptr<VirtualFileSystem> held = app.vfs();
    // There must be data, and it must not be wiped yet, or the checks after the log-out would pass
    // without proving anything.
    ASSERT_GT(VirtualFileSystemTestAccess::file_data(*held).size(), 0u);
    ASSERT_FALSE(VirtualFileSystemTestAccess::blob_wiped(*held));
    const std::uint64_t in_memory = VirtualFileSystemTestAccess::file_data(*held).memory_size();
    // Earlier steps have asked questions too, so the count is compared before and after instead of
    // being expected to be zero.
    const int questions = static_cast<int>(dialogs->calls_of("ask_yes_no").size());
    ui.logout();
    EXPECT_EQ(dialogs->calls_of("ask_yes_no").size(), questions);
    // Wiped in place: the buffers in memory keep their length, so no copy was left elsewhere.
    EXPECT_EQ(VirtualFileSystemTestAccess::file_data(*held).memory_size(), in_memory);
    EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*held));
    EXPECT_TRUE(VirtualFileSystemTestAccess::metadata(*held).is_object());
    // The metadata is emptied but stays a JSON object, so its type survives the wiping.
    EXPECT_TRUE(VirtualFileSystemTestAccess::metadata(*held).empty());
    EXPECT_FALSE(app.vfs());
    // The file view forgets the names too.
    EXPECT_TRUE(app.main_interface->files().empty());
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 0);
    EXPECT_FALSE(app.has_password());
    EXPECT_FALSE(app.vault_path().has_value());
    EXPECT_TRUE(app.added_file_paths().empty());
    EXPECT_EQ(app.current_screen(), app.login_screen);
    EXPECT_TRUE(app.login_screen->isVisible());
    EXPECT_FALSE(app.main_interface->isVisible());
    EXPECT_EQ(app.login_screen->status_label->text(), "Utloggad");
    EXPECT_EQ(ui.history.back().colour, GREEN);
    EXPECT_TRUE(app.login_screen->password_entry->text().isEmpty());
    // Back in password input for the vault just made, to open it: confirming there must never
    // write an empty vault over it.
    EXPECT_TRUE(app.login_screen->in_password_input());
    EXPECT_EQ(app.login_screen->vault_action(), LoginScreen::VaultAction::Open);
    EXPECT_EQ(app.login_screen->selected_vault_path(), QString::fromStdString(vault.string()));
    // The button was off while the vault opened, so this also shows that it has been turned on
    // again.
    EXPECT_TRUE(app.login_screen->confirm_button->isEnabled());
}

}  // namespace
}  // namespace dolbrix
