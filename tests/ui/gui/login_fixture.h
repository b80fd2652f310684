#pragma once
// A login screen on its own, shown at a roomy size, with a recording controller and scripted
// dialogs, and the steps a user takes on it.

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <memory>

#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/gui/login_screen.h"

namespace dolbrix::testing {

class LoginScreenTest : public ::testing::Test {
  protected:
    LoginScreenTest() {
        app.assets = dir / "assets";  // no logo there
        screen = std::make_unique<LoginScreen>(nullptr, app);
        screen->resize(900, 700);
        screen->show();
    }

    void choose_to_open(const QString& path) {
        dialogs->open_file_answers.push_back(path);
        QTest::mouseClick(screen->open_vault_button, Qt::LeftButton);
    }
    void choose_to_create(const QString& path) {
        dialogs->save_file_answers.push_back(path);
        QTest::mouseClick(screen->create_vault_button, Qt::LeftButton);
    }
    void type_password(const QString& text) { type_into(screen->password_entry, text); }
    void type_confirmation(const QString& text) { type_into(screen->confirm_password_entry, text); }
    static void type_into(QLineEdit* field, const QString& text) {
        field->setFocus();
        // Qt Test types ASCII keys only; other characters arrive as an input method would.
        for (const QChar ch : text) {
            if (ch.unicode() < 128) {
                QTest::keyClick(field, ch.toLatin1());
            } else {
                field->insert(QString(ch));
            }
        }
    }

    TempDir dir;
    ScopedScriptedDialogs dialogs;
    FakeScreenController app;
    std::unique_ptr<LoginScreen> screen;
};

}  // namespace dolbrix::testing
