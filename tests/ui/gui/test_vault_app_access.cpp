// The window beside other users of its vault: it holds the vault's lock for the session, is
// refused (in Swedish) where another program holds it, never creates a vault over one in use,
// and opens a vault it may not write read-only, refusing additions and removals up front.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/vfs_unprivileged.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::VaultAppDriver;

const char* const PASSWORD = "delat lösen";
const QColor RED = VaultAppDriver::colour("red");
const QString IN_USE = QStringLiteral("Valvet används av ett annat program");
const QString IN_USE_EXPLAINED =
    QStringLiteral("Valvet används av ett annat program. Stäng det och försök igen.");
const QString READ_ONLY = QStringLiteral("Valvet är skrivskyddat");

// As root, the whole process acts as the unprivileged user (effective id only, so that root can
// be taken back) until the guard goes: mode bits then refuse it as they refuse a user.
class ActingUnprivileged {
  public:
    ActingUnprivileged() : active_(::geteuid() == 0) {
        if (active_ && ::seteuid(testing::kUnprivilegedUid) != 0) {
            throw std::runtime_error("seteuid failed");
        }
    }
    ~ActingUnprivileged() {
        if (active_ && ::seteuid(0) != 0) {
            std::abort();  // the rest of the run would go on without root
        }
    }
    ActingUnprivileged(const ActingUnprivileged&) = delete;
    ActingUnprivileged& operator=(const ActingUnprivileged&) = delete;

  private:
    bool active_;
};

// A window of its own with its driver; all windows share the scripted dialogs.
struct Window {
    explicit Window(testing::ScriptedDialogs& dialogs) : ui(app, dialogs) {
        app.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app));
    }
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui;
};

class VaultAppAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::create_fast_vault_file(vault, PASSWORD);
        auto vfs = testing::open_vault_file(vault, PASSWORD);
        vfs->add_file(dir.write("src/a.txt", "A"), "/a.txt");
        vfs->save(PASSWORD);
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    fs::path vault = dir / "delat.vault";
};

// Another window, or the command-line tool reading the vault: the window that comes second is
// refused, and gets in once the first one's session has ended.
TEST_F(VaultAppAccess, ASecondOpenerIsRefusedUntilTheSessionEnds) {
    for (const bool holder_is_window : {true, false}) {
        SCOPED_TRACE(holder_is_window ? "held by another window" : "held by a reader");
        std::unique_ptr<Window> first;
        std::unique_ptr<VaultContainer> reader;
        if (holder_is_window) {
            first = std::make_unique<Window>(*dialogs);
            first->ui.start_open(vault, QString::fromUtf8(PASSWORD));
            ASSERT_TRUE(first->ui.wait_for_file_view());
        } else {
            reader = std::make_unique<VaultContainer>(vault);
            reader->open(OpenMode::read_only);
        }

        Window second(*dialogs);
        second.ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(second.ui.wait_idle());
        EXPECT_EQ(second.ui.history.back().text,
                  IN_USE_EXPLAINED + QStringLiteral("\nKunde inte öppna valv: ") + IN_USE);
        EXPECT_EQ(second.ui.history.back().colour, RED);
        EXPECT_EQ(second.app.vfs(), nullptr);
        EXPECT_EQ(second.app.current_screen(), second.app.login_screen);
        EXPECT_TRUE(second.app.login_screen->password_entry->text().isEmpty());

        // Log-out ends the session and lets the lock go, though the file system is still held
        // (as by a worker that has not yet let go of it).
        std::shared_ptr<VirtualFileSystem> still_held;
        if (holder_is_window) {
            still_held = first->app.vfs();
            ASSERT_NE(still_held, nullptr);
            first->ui.logout();
            ASSERT_TRUE(first->ui.wait_idle());
            EXPECT_EQ(first->app.vfs(), nullptr);
        } else {
            reader.reset();
        }
        // The login screen stays on the same vault file: the password again, and confirm.
        second.app.login_screen->password_entry->setText(QString::fromUtf8(PASSWORD));
        QTest::mouseClick(second.app.login_screen->confirm_button, Qt::LeftButton);
        ASSERT_TRUE(second.ui.wait_idle());
        ASSERT_EQ(second.app.current_screen(), second.app.main_interface)
            << second.ui.history.back().text.toStdString();
        EXPECT_EQ(second.app.vfs()->list_files(), std::vector<std::string>{"/a.txt"});
    }
}

// "Skapa" on the file of a vault another window has open never writes an empty vault over it.
TEST_F(VaultAppAccess, CreatingOverAVaultInUseIsRefusedAndLeavesItAsItWas) {
    Window first(*dialogs);
    first.ui.start_open(vault, QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(first.ui.wait_for_file_view());
    const std::string image = testing::read_file(vault);

    // Refused when the file is chosen: it is a vault, and no password is asked for it.
    Window second(*dialogs);
    dialogs->save_file_answers.push_back(QString::fromStdString(vault.string()));
    QTest::mouseClick(second.app.login_screen->create_vault_button, Qt::LeftButton);
    EXPECT_FALSE(second.app.login_screen->in_password_input());
    EXPECT_EQ(second.app.login_screen->status_label->text(),
              QStringLiteral("Det finns redan ett valv i delat.vault. Välj ett annat namn."));
    EXPECT_EQ(second.app.vfs(), nullptr);
    EXPECT_EQ(testing::read_file(vault), image);
}

// A vault of mode 0400 in a folder the user may not write: opened read-only, listed and
// extracted from; "Lägg till fil" and "Ta bort" answer in red before any chooser or question.
TEST_F(VaultAppAccess, AnUnwritableVaultOpensReadOnlyAndRefusesChangesUpFront) {
    ::chmod(dir.path().c_str(), 0755);
    const fs::path folder = dir / "arkiv";
    fs::create_directories(folder);
    const fs::path copy = folder / "kopia.vault";
    fs::copy_file(vault, copy);
    ::chmod(copy.c_str(), 0400);
    testing::give_to_unprivileged(copy.string());
    const std::string image = testing::read_file(copy);

    Window w(*dialogs);
    {
        ActingUnprivileged nobody;
        w.ui.start_open(copy, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(w.ui.wait_idle());
    }
    ASSERT_EQ(w.app.current_screen(), w.app.main_interface)
        << w.ui.history.back().text.toStdString();
    ASSERT_NE(w.app.vfs(), nullptr);
    EXPECT_TRUE(w.app.vfs()->is_read_only());
    ASSERT_EQ(w.app.main_interface->file_model->rowCount(), 1);

    w.ui.add({dir.write("src/b.txt", "B")});
    EXPECT_EQ(w.ui.history.back().text, READ_ONLY);
    EXPECT_EQ(w.ui.history.back().colour, RED);
    EXPECT_TRUE(dialogs->calls_of(QStringLiteral("open_files")).isEmpty());

    w.ui.tick({0});
    w.ui.remove();
    EXPECT_EQ(w.ui.history.back().text, READ_ONLY);
    EXPECT_TRUE(dialogs->calls_of(QStringLiteral("ask_yes_no")).isEmpty());
    EXPECT_FALSE(w.app.busy());
    EXPECT_FALSE(w.app.vfs()->is_dirty());

    const fs::path out = dir / "ut";
    w.ui.extract(out);
    ASSERT_TRUE(w.ui.wait_idle());
    EXPECT_EQ(testing::read_file(out / "a.txt"), "A");
    EXPECT_EQ(testing::read_file(copy), image);
}

}  // namespace
}  // namespace dolbrix
