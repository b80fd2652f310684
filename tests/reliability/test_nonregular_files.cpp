// A FIFO, a device or a socket given as a vault or as a file to add is refused at once with the
// message a file that is no regular file gets, by the engine and by the window: nothing ever
// waits in open() for a writer that never comes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/format/container.h"
#include "core/io/file_read.h"
#include "core/vfs/vfs.h"
#include "support/nonregular_files.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Watchdog;

constexpr const char* kPassword = "special-lösen";
const std::string kNotRegular = "Failed to open vault file: not a regular file";

std::string open_error(const fs::path& path, OpenMode mode) {
    VaultContainer container(path);
    try {
        container.open(mode);
    } catch (const ContainerError& e) {
        EXPECT_FALSE(container.is_open());
        return e.what();
    }
    return "<opened>";
}

TEST(SpecialFiles, AVaultOpenRefusesEachInEveryMode) {
    TempDir dir;
    for (const auto& special : testing::make_special_files(dir.path())) {
        SCOPED_TRACE(special.what);
        const Watchdog watchdog(special.what);
        EXPECT_EQ(open_error(special.path, OpenMode::read_only), kNotRegular);
        EXPECT_EQ(open_error(special.path, OpenMode::read_write), kNotRegular);
        EXPECT_EQ(open_error(special.path, VaultContainer::mode_for_existing(special.path)),
                  kNotRegular);
    }
}

TEST(SpecialFiles, AFileToAddIsRefusedAndTheVaultKeepsWhatItHeld) {
    TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "alpha"}});
    for (const auto& special : testing::make_special_files(dir.path())) {
        SCOPED_TRACE(special.what);
        const Watchdog watchdog(special.what);
        try {
            (void)io::read_whole_file(special.path);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot read " + special.path.string() + ": not a regular file");
        }
        try {
            vfs->add_file(special.path, "/special");
            ADD_FAILURE() << "added";
        } catch (const VfsError& e) {
            EXPECT_EQ(std::string(e.what()), "Source path is not a file: " + special.path.string());
        }
        EXPECT_FALSE(vfs->file_exists("/special"));
    }
    EXPECT_FALSE(vfs->is_dirty());
}

// The window, given each as the vault to open: it looks at the file before it asks for the
// password (choosing it in the window goes the same way), and its open itself is the engine's
// above, in the mode the window opens with.
TEST(SpecialFiles, TheWindowReportsEachAtOnceAndStaysAtTheChoice) {
    TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    const QString shown =
        QString::fromUtf8("Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: ") +
        QString::fromStdString(kNotRegular);
    for (const auto& special : testing::make_special_files(dir.path())) {
        SCOPED_TRACE(special.what);
        const Watchdog watchdog(special.what);
        const QString path = QString::fromStdString(special.path.string());
        ui.history.clear();
        app.start_with_vault(path);
        ASSERT_EQ(ui.texts(), QStringList({shown}));
        EXPECT_TRUE(ui.history.back().on_login);
        EXPECT_FALSE(app.login_screen->in_password_input());
        EXPECT_FALSE(app.busy());
        EXPECT_FALSE(app.vfs());
    }
}

}  // namespace
}  // namespace dolbrix
