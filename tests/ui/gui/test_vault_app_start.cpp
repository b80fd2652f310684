// A vault named on the command line: the window starts in password input for it, or reports
// at once, in the words a failed open uses, why it cannot be opened.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::VaultAppDriver;

const char* const PASSWORD = "rätt lösen";

class VaultAppStart : public ::testing::Test {
  protected:
    void SetUp() override {
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }

    static QString qpath(const std::filesystem::path& p) {
        return QString::fromStdString(p.string());
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
};

TEST_F(VaultAppStart, AVaultStartsInPasswordInputAndOpensWithItsPassword) {
    const auto vault = dir / "mitt valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);

    app.start_with_vault(qpath(vault));
    LoginScreen& login = *app.login_screen;
    EXPECT_TRUE(login.in_password_input());
    EXPECT_EQ(login.vault_action(), LoginScreen::VaultAction::Open);
    EXPECT_EQ(login.selected_vault_path(), qpath(vault));
    EXPECT_TRUE(login.vault_info_label->text().startsWith("Öppna valv: mitt valv.vault\n"));
    EXPECT_EQ(login.confirm_button->text(), "✓ Lås upp");
    EXPECT_TRUE(login.status_label->text().isEmpty());
    EXPECT_TRUE(ui.history.empty());
    EXPECT_EQ(QApplication::focusWidget(), login.password_entry);
    // Nothing is opened or stored before the password is confirmed.
    EXPECT_FALSE(app.busy());
    EXPECT_FALSE(app.vault_path().has_value());
    EXPECT_TRUE(dialogs->calls.isEmpty());

    login.password_entry->insert(QString::fromUtf8(PASSWORD));
    QTest::keyClick(login.password_entry, Qt::Key_Return);
    ASSERT_TRUE(ui.wait_for_file_view());
    ASSERT_TRUE(app.vfs());
    EXPECT_EQ(app.vault_path(), qpath(vault));
}

// Each file that cannot be opened is reported as soon as the window starts, with the text that
// choosing it and typing a password would have shown; the window stays at the choice of action.
TEST_F(VaultAppStart, AFileThatCannotBeOpenedIsReportedAsAnOpenWouldReportIt) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path()> make;
        const char* shown;
    };
    const std::string header_start = "ZQVAULT2";
    const Case cases[] = {
        {"missing", [&] { return dir / "saknas.vault"; }, "Valvfilen finns inte: saknas.vault"},
        {"text file", [&] { return dir.write("anteckning.txt", std::string(80, 'x')); },
         "Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: Failed to load vault: Invalid "
         "vault file: wrong magic bytes"},
        {"too short", [&] { return dir.write("kort.vault", header_start); },
         "Valvfilen är för kort: den har kapats eller är skadad.\nKunde inte öppna valv: Failed "
         "to load vault: Invalid vault file: too small"},
        {"other version",
         [&] {
             return dir.write("v9.vault",
                              header_start + std::string("\x00\x09", 2) + std::string(60, '\0'));
         },
         "Valvet är gjort av en annan version av Dolbrix och kan inte öppnas här.\nKunde inte "
         "öppna valv: Failed to load vault: Unsupported vault version: 9"},
        {"folder",
         [&] {
             std::filesystem::create_directories(dir / "mapp.vault");
             return dir / "mapp.vault";
         },
         "Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: Failed to open vault file: Is a "
         "directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = qpath(c.make());

        ui.history.clear();
        app.start_with_vault(path);
        ASSERT_EQ(ui.texts(), QStringList({QString::fromUtf8(c.shown)}));
        EXPECT_EQ(ui.history.back().colour, VaultAppDriver::colour("red"));
        EXPECT_TRUE(ui.history.back().on_login);
        EXPECT_FALSE(app.login_screen->in_password_input());
        EXPECT_FALSE(app.busy());

        // The same file chosen in the window is told in the same text, also before any
        // password is asked.
        ui.history.clear();
        dialogs->open_file_answers.push_back(path);
        QTest::mouseClick(app.login_screen->open_vault_button, Qt::LeftButton);
        ASSERT_EQ(ui.texts(), QStringList({QString::fromUtf8(c.shown)}));
        EXPECT_FALSE(app.login_screen->in_password_input());
    }
}

}  // namespace
}  // namespace dolbrix
