// The keyboard through a whole operation in the window: a toolbar button pressed with Return
// starts the work, the keyboard never lands on "Välj alla" or "Avmarkera alla" while it runs,
// and it comes back to the button when the work ends, or to the list when the button stays
// disabled after it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

constexpr const char* PASSWORD = "tangentbordet hittar hem";

class VaultAppFocus : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_fast_vault(dir, PASSWORD, {{"/plan.txt", "hemlig plan"}})->wipe();
        app.show();
        app.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        ui.start_open(dir / "test.vault", QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
        view = app.main_interface;
        // Where the window's keyboard is at every status text the work writes (a progress
        // window may have the application's meanwhile).
        ui.on_status = [this](const testing::StatusEntry&) {
            focus_during_work.push_back(app.focusWidget());
        };
    }

    // Presses `button` from the keyboard and runs the work it starts to its end.
    void press_with_return(QPushButton* button) {
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Return);
        ASSERT_TRUE(ui.wait_idle());
        ASSERT_FALSE(focus_during_work.empty()) << "no work ran";
        // The window is active again once a progress window has gone.
        app.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
        for (const QWidget* w : focus_during_work) {
            EXPECT_NE(w, view->select_all_button);
            EXPECT_NE(w, view->deselect_all_button);
        }
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
    MainInterface* view = nullptr;
    std::vector<QWidget*> focus_during_work;
};

TEST_F(VaultAppFocus, AfterAnAddTheKeyboardIsBackOnLaggTillFil) {
    dialogs->open_files_answers.push_back(
        {QString::fromStdString(dir.write("källa/ny.txt", "ny").string())});
    dialogs->yes_no_answers.push_back(false);  // keep the original
    press_with_return(view->add_button);
    EXPECT_EQ(view->file_model->rowCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), view->add_button);
}

TEST_F(VaultAppFocus, AfterARemoveTheKeyboardGoesToTheList) {
    ui.tick({0});
    dialogs->yes_no_answers.push_back(true);  // "Ta bort 1 fil(er) från valvet?"
    press_with_return(view->delete_button);
    EXPECT_EQ(view->file_model->rowCount(), 0);
    EXPECT_FALSE(view->delete_button->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), view->file_list);
}

}  // namespace
}  // namespace dolbrix
