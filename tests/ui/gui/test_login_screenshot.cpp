// The README's pictures of the login screen, drawn on request only (DOLBRIX_SCREENSHOT names the
// file to write; run one test at a time with --gtest_filter), so that the suite never writes
// into the tree:
//   LoginScreenshot.ActionSelection   docs/login-screen.png
//   LoginScreenshot.Create            docs/create-screen.png
//   LoginScreenshot.CreateMismatch    docs/create-mismatch.png (at the smallest size)
#include <gtest/gtest.h>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/recent_vaults.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

class LoginScreenshot : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = qEnvironmentVariable("DOLBRIX_SCREENSHOT");
        if (out_.isEmpty()) {
            GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
        }
        recent_vaults::forget_all();
    }
    void TearDown() override { recent_vaults::forget_all(); }

    void show(VaultApp& app, QSize size) {
        app.show();
        app.resize(size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }
    void choose_to_create(VaultApp& app, const char* name) {
        dialogs->save_file_answers.push_back(QString::fromStdString((dir / name).string()));
        QTest::mouseClick(app.login_screen->create_vault_button, Qt::LeftButton);
    }
    void save(VaultApp& app) {
        for (int level = 0; level < 10; ++level) {
            testing::drain_events();
        }
        ASSERT_TRUE(app.grab().toImage().save(out_));
    }

    QString out_;
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
};

TEST_F(LoginScreenshot, ActionSelection) {
    // Two vaults at hand and one on a stick that is not plugged in, shown greyed.
    recent_vaults::remember(QStringLiteral("/media/usb/kopia.vault"));
    for (const char* name : {"gamla-brev.vault", "huvud.vault"}) {
        recent_vaults::remember(QString::fromStdString(dir.write(name, "").string()));
    }
    VaultApp app([] { return QSize(1920, 1080); });
    show(app, QSize(VaultApp::WINDOW_WIDTH, VaultApp::WINDOW_HEIGHT));
    save(app);
}

TEST_F(LoginScreenshot, Create) {
    VaultApp app([] { return QSize(1920, 1080); });
    show(app, QSize(VaultApp::WINDOW_WIDTH, VaultApp::WINDOW_HEIGHT));
    choose_to_create(app, "huvud.vault");
    QTest::keyClicks(app.login_screen->password_entry, "tre glada kaniner hoppar");
    QTest::keyClicks(app.login_screen->confirm_password_entry, "tre glada kaniner hoppar");
    save(app);
}

TEST_F(LoginScreenshot, CreateMismatch) {
    VaultApp app([] { return QSize(1920, 1080); });
    show(app, QSize(VaultApp::MIN_WIDTH, VaultApp::MIN_HEIGHT));
    choose_to_create(app, "huvud.vault");
    QTest::keyClicks(app.login_screen->password_entry, "tre glada kaniner hoppar");
    QTest::keyClicks(app.login_screen->confirm_password_entry, "tre glada kaniner hopar");
    QTest::keyClick(app.login_screen->confirm_password_entry, Qt::Key_Return);
    ASSERT_EQ(app.login_screen->status_label->text(), QStringLiteral("Lösenorden matchar inte"));
    save(app);
}

}  // namespace
}  // namespace dolbrix
