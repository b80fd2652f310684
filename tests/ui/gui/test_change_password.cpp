// "🔑 Byt lösenord": the dialog's own checks and its wiping, how it waits for the change and keeps
// what was typed when it fails, and the whole change through the window on a fast-mode vault:
// only the new password opens the file afterwards, the kept key is the new one, and a wrong
// current password changes nothing and leaves the dialog open for another try.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/change_password_dialog.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::VaultAppDriver;

// Both passwords hold characters outside ASCII, so the tests also cover the encoding: widgets get
// them through QString::fromUtf8, while the vault helpers take these UTF-8 bytes as they are. If
// the window turned typed text into other bytes, vault_opens_with would refuse a password that
// looks right.
const char* const PASSWORD = "gammalt lösen";
const char* const NEW_PASSWORD = "nytt långt lösen ✓";

// ---- The dialog over a file view whose controller only records ----

class ChangePasswordDialogTest : public ::testing::Test {
  protected:
    // An empty file list still counts as an open vault: the password button opens its dialog in
    // this state, whereas after clear_files it opens none.
    ChangePasswordDialogTest() {
        view.resize(900, 600);
        view.show_files({});
        view.show();
    }

    // The click returns while the dialog is still open, so the test goes on to drive it directly
    // through the view's pointer. ASSERT_NE cannot be used in a function that returns a value, so
    // a missing dialog is only recorded here and null is returned; callers assert before they
    // dereference it.
    ChangePasswordDialog* open_dialog() {
        QTest::mouseClick(view.password_button, Qt::LeftButton);
        ChangePasswordDialog* dialog = view.password_dialog;
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // The order matters: the view is built with a reference to app, and members are destroyed in
    // reverse, so app and the scripted dialogs outlive the view.
    testing::ScopedScriptedDialogs dialogs;
    testing::FakeScreenController app;
    MainInterface view{nullptr, app};
};

// Each round opens a fresh dialog, confirms with Return, and checks that the refusal came from the
// dialog itself, with nothing handed to the controller.
TEST_F(ChangePasswordDialogTest, RefusesEmptyFieldsAndTwoDifferentNewPasswords) {
    struct Case {
        const char* what;
        const char* current;
        const char* next;
        const char* confirm;
        const char* shown;
        // What the confirm field holds after the refusal. Only a mismatch empties it: "nyt"
        // against "nytt" leaves "", while a missing current password leaves the matching "nytt" in
        // place.
        const char* left_in_confirm;
    };
    // Each case breaks a single rule. In the first the new passwords match, so only the missing
    // current one can be the reason; in the second both new fields are empty and therefore equal,
    // so a comparison alone would let them through.
    for (const Case& c : {
             Case{"no current password", "", "nytt", "nytt", "Ange nuvarande lösenord", "nytt"},
             Case{"no new password", "gammalt", "", "", "Ange ett nytt lösenord", ""},
             Case{"typed differently", "gammalt", "nytt", "nyt", "Lösenorden matchar inte", ""},
         }) {
        SCOPED_TRACE(c.what);
        ChangePasswordDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->current_entry, QString::fromUtf8(c.current));
        QTest::keyClicks(dialog->new_entry, QString::fromUtf8(c.next));
        QTest::keyClicks(dialog->confirm_entry, QString::fromUtf8(c.confirm));
        QTest::keyClick(dialog->confirm_entry, Qt::Key_Return);
        EXPECT_EQ(dialog->status_label->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(theme::text_color(dialog->status_label), theme::color(QStringLiteral("red")));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->current_entry->text(), QString::fromUtf8(c.current));
        EXPECT_EQ(dialog->confirm_entry->text(), QString::fromUtf8(c.left_in_confirm));
        EXPECT_TRUE(app.password_changes.empty());

        QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        // Every field is emptied however the dialog closes.
        for (QLineEdit* field : {dialog->current_entry, dialog->new_entry, dialog->confirm_entry}) {
            EXPECT_TRUE(field->text().isEmpty());
        }
        // A closed dialog is deleted through a posted DeferredDelete event, which has to be sent
        // by hand because the test does not return to an event loop. The fields are read before
        // this, since the dialog pointer dangles afterwards; the view's own pointer must then be
        // null, ready for the next round.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(view.password_dialog, nullptr);
    }
    // Counts requests over all rounds, so it would also catch a request to the controller that is
    // not a password change.
    EXPECT_EQ(app.request_count(), 0u);
}

TEST_F(ChangePasswordDialogTest, ConfirmingHandsBothPasswordsOnAndShowsTheNewOnesStrength) {
    ChangePasswordDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Byt lösenord"));
    EXPECT_EQ(dialog->current_label->text(), QStringLiteral("Nuvarande lösenord"));
    EXPECT_EQ(dialog->new_label->text(), QStringLiteral("Nytt lösenord"));
    EXPECT_EQ(dialog->confirm_label->text(), QStringLiteral("Bekräfta nytt lösenord"));
    for (QLineEdit* field : {dialog->current_entry, dialog->new_entry, dialog->confirm_entry}) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    // -1 is the meter's value while there is no new password to rate, and it must return to that
    // when the fields are wiped.
    EXPECT_EQ(dialog->strength_meter->score(), -1);
    QTest::keyClicks(dialog->current_entry, QStringLiteral("gammalt"));
    EXPECT_EQ(dialog->strength_meter->score(), -1);  // the current password is not rated
    // Inserted as typed text: QTest's key clicks know only ASCII.
    dialog->new_entry->insert(QString::fromUtf8(NEW_PASSWORD));
    // The expected score comes from password_strength itself, so this checks that the meter
    // follows the new field and does not tie the test to a particular rating.
    EXPECT_EQ(dialog->strength_meter->score(), password_strength(QString::fromUtf8(NEW_PASSWORD)));
    dialog->confirm_entry->insert(QString::fromUtf8(NEW_PASSWORD));
    QTest::mouseClick(dialog->change_button, Qt::LeftButton);

    ASSERT_EQ(app.password_changes.size(), 1u);
    EXPECT_EQ(app.password_changes[0].first, QStringLiteral("gammalt"));
    EXPECT_EQ(app.password_changes[0].second, QString::fromUtf8(NEW_PASSWORD));
    // It waits for the change, which nothing in it can start twice or cancel meanwhile.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->waiting());
    EXPECT_FALSE(dialog->change_button->isEnabled());
    EXPECT_FALSE(dialog->current_entry->isEnabled());
    // Escape closes a QDialog by default, so the dialog has to hold it back while it waits. The
    // unchanged count shows that the key did not start a second change either.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(app.password_changes.size(), 1u);

    // The fake controller keeps the reply callback instead of answering, so the test decides when
    // the change ends. Calling it runs the dialog's handling at once, and the emptied fields can
    // be read because the deferred deletion has not been delivered yet.
    app.password_replies.at(0)({PasswordChangeOutcome::Kind::changed, {}});
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->new_entry->text().isEmpty());
    EXPECT_EQ(dialog->strength_meter->score(), -1);
}

// The two kinds of failure differ in one thing: wrong_current empties the current password, as it
// is known to be wrong, while failed keeps all three fields, so that the same change can be tried
// again after space is freed.
TEST_F(ChangePasswordDialogTest, AFailedChangeIsSaidInsideAndKeepsWhatWasTyped) {
    struct Case {
        const char* what;
        PasswordChangeOutcome::Kind kind;
        const char* text;
        const char* left_in_current;
    };
    for (const Case& c : {
             Case{"wrong current password", PasswordChangeOutcome::Kind::wrong_current,
                  "Fel nuvarande lösenord.", ""},
             Case{"disk full", PasswordChangeOutcome::Kind::failed,
                  "Disken är full. Frigör utrymme och försök igen.\nKunde inte byta lösenord: "
                  "Failed to change password: Failed to write vault file: No space left on device",
                  "gammalt"},
         }) {
        SCOPED_TRACE(c.what);
        ChangePasswordDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->current_entry, QStringLiteral("gammalt"));
        dialog->new_entry->insert(QStringLiteral("nytt lösen"));
        dialog->confirm_entry->insert(QStringLiteral("nytt lösen"));
        QTest::keyClick(dialog->confirm_entry, Qt::Key_Return);
        ASSERT_FALSE(app.password_replies.empty());
        // The fake keeps the replies of earlier rounds too, so back() is the one that belongs to
        // this round's dialog.
        app.password_replies.back()({c.kind, QString::fromUtf8(c.text)});

        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->waiting());
        EXPECT_EQ(dialog->status_label->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(theme::text_color(dialog->status_label), theme::color(QStringLiteral("red")));
        EXPECT_EQ(dialog->current_entry->text(), QString::fromUtf8(c.left_in_current));
        EXPECT_EQ(dialog->new_entry->text(), QStringLiteral("nytt lösen"));
        EXPECT_EQ(dialog->confirm_entry->text(), QStringLiteral("nytt lösen"));
        EXPECT_TRUE(dialog->change_button->isEnabled());
        EXPECT_TRUE(dialog->current_entry->isEnabled());
        // Asks the dialog which of its widgets has the focus, which holds even if the window
        // itself is not the active one.
        EXPECT_EQ(dialog->focusWidget(), dialog->current_entry);

        QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
        // Really destroys this round's dialog. The late answer after the loop uses the first
        // round's reply, so it reaches a callback whose dialog no longer exists.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // An answer that comes after the dialog has gone finds nothing to write into.
    app.password_replies.front()({PasswordChangeOutcome::Kind::failed, QStringLiteral("sent")});
    EXPECT_EQ(view.password_dialog, nullptr);
}

TEST_F(ChangePasswordDialogTest, NoDialogWhileWorkRunsOrWithoutAVaultAndALogOutClosesIt) {
    view.set_busy(true);
    EXPECT_FALSE(view.password_button->isEnabled());
    view.set_busy(false);
    EXPECT_TRUE(view.password_button->isEnabled());

    ChangePasswordDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->current_entry, QStringLiteral("halvskrivet"));
    view.clear_files();  // the end of the session
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->current_entry->text().isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.password_dialog, nullptr);
    // click() does nothing on a disabled button, so this holds whether the button is disabled or
    // its handler declines.
    view.password_button->click();  // no vault any more: nothing to change
    EXPECT_EQ(view.password_dialog, nullptr);
    EXPECT_TRUE(app.password_changes.empty());
}

// ---- Through the window, on a vault on disk ----

class ChangePasswordTest : public ::testing::Test {
  protected:
    // reset() lets go of the vault object that wrote the file before the window opens the same
    // path. Clearing the history at the end drops the statuses from opening, so that front() and
    // texts() in a test begin with its own first action.
    void SetUp() override {
        testing::make_fast_vault(dir, PASSWORD, {{"/a.txt", "alfa"}}).reset();
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
        ui.history.clear();
    }

    // dir comes first because vault is built from it, and because it then outlives app, which has
    // the vault open inside it. The name test.vault must be the one make_fast_vault writes.
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
    std::filesystem::path vault = dir / "test.vault";
};

TEST_F(ChangePasswordTest, TheVaultIsSealedUnderTheNewPasswordAndTheSessionGoesOnWithIt) {
    // Taken as a copy before the change, so that the later comparison shows the session holds a
    // new key and not just that the file was rewritten.
    const Bytes salt_before = app.vfs()->kept_key()->salt;
    ui.change_password(QString::fromUtf8(PASSWORD), QString::fromUtf8(NEW_PASSWORD),
                       QString::fromUtf8(NEW_PASSWORD));
    ASSERT_TRUE(ui.wait_idle());

    EXPECT_EQ(ui.texts(), QStringList({"Byter lösenord...", "Lösenordet är bytt."}))
        << ui.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ui.history.front().progress_title, QStringLiteral("Byter lösenord..."));
    // The first entry was recorded while the change ran: adding files must be off then.
    EXPECT_FALSE(ui.history.front().add_enabled);
    EXPECT_EQ(ui.history.back().colour, VaultAppDriver::colour("green"));
    const auto infos = dialogs->calls_of(QStringLiteral("information"));
    ASSERT_EQ(infos.size(), 1);
    EXPECT_EQ(infos[0].title, QStringLiteral("Lösenordet är bytt"));
    EXPECT_TRUE(infos[0].text.startsWith(QStringLiteral("Lösenordet är bytt.")));
    EXPECT_TRUE(infos[0].text.contains(
        QStringLiteral("säkerhetskopior av den gamla valvfilen går fortfarande att öppna med "
                       "det gamla lösenordet")))
        << infos[0].text.toStdString();

    // Both directions are needed: the first check alone would also pass if the old password still
    // opened the file.
    EXPECT_TRUE(testing::vault_opens_with(vault, NEW_PASSWORD));
    EXPECT_FALSE(testing::vault_opens_with(vault, PASSWORD));
    EXPECT_NE(app.vfs()->kept_key()->salt, salt_before);
    EXPECT_TRUE(app.main_interface->password_button->isEnabled());
    // The dialog closed on success.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.main_interface->password_dialog, nullptr);

    // The next add saves under the new key, and after a log-out the new password opens it.
    ui.add({dir.write("källa/b.txt", "bravo")});
    ASSERT_TRUE(ui.wait_for_status(QStringLiteral("Filer tillagda och sparade!")));
    // Reading the file with the new password proves that the save used the new key; a session
    // still holding the old one would have sealed it so that this fails.
    EXPECT_EQ(testing::peek_vault_file(vault, NEW_PASSWORD)->list_files(),
              (std::vector<std::string>{"/a.txt", "/b.txt"}));
    ui.logout();
    app.open_vault_at_path(QString::fromStdString(vault.string()), QString::fromUtf8(NEW_PASSWORD));
    ASSERT_TRUE(ui.wait_for_file_view());
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 2);
}

TEST_F(ChangePasswordTest, AWrongCurrentPasswordChangesNothingAndTheDialogStaysForAnotherTry) {
    // The whole file is kept as bytes, so any rewrite that changed even one of them would show.
    const std::string image = testing::read_file(vault);
    ui.change_password(QStringLiteral("fel lösen"), QString::fromUtf8(NEW_PASSWORD),
                       QString::fromUtf8(NEW_PASSWORD));
    ASSERT_TRUE(ui.wait_idle());
    // The status line carries the explanation and the underlying cause, while the dialog shows
    // only the first of these lines.
    EXPECT_EQ(ui.history.back().text,
              QStringLiteral("Fel nuvarande lösenord.\nKunde inte byta lösenord: fel nuvarande "
                             "lösenord"));
    EXPECT_EQ(ui.history.back().colour, VaultAppDriver::colour("red"));
    EXPECT_TRUE(dialogs->calls_of(QStringLiteral("information")).isEmpty());
    EXPECT_EQ(testing::read_file(vault), image);
    EXPECT_TRUE(testing::vault_opens_with(vault, PASSWORD));

    // The dialog is still there: it says why in red, and only the wrong password is gone.
    // Closed, the dialog deletes itself: held by a guarded pointer.
    const QPointer<ChangePasswordDialog> dialog = app.main_interface->password_dialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("Fel nuvarande lösenord."));
    EXPECT_EQ(theme::text_color(dialog->status_label), theme::color(QStringLiteral("red")));
    EXPECT_TRUE(dialog->current_entry->text().isEmpty());
    EXPECT_EQ(dialog->focusWidget(), dialog->current_entry);
    EXPECT_EQ(dialog->new_entry->text(), QString::fromUtf8(NEW_PASSWORD));
    EXPECT_EQ(dialog->confirm_entry->text(), QString::fromUtf8(NEW_PASSWORD));

    // The right one typed into it now changes the password, and the dialog closes.
    dialog->current_entry->insert(QString::fromUtf8(PASSWORD));
    // Return confirms from this field too, and since the new password was kept in both of its
    // fields, retyping the current one is enough.
    QTest::keyClick(dialog->current_entry, Qt::Key_Return);
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.history.back().text, QStringLiteral("Lösenordet är bytt."));
    // wait_idle may or may not have delivered the deferred deletion, so either a null pointer or a
    // hidden dialog counts as closed.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_TRUE(testing::vault_opens_with(vault, NEW_PASSWORD));
}

TEST_F(ChangePasswordTest, AWrongCurrentPasswordThenCancelLeavesTheVaultAsItWas) {
    const std::string image = testing::read_file(vault);
    ui.change_password(QStringLiteral("fel lösen"), QString::fromUtf8(NEW_PASSWORD),
                       QString::fromUtf8(NEW_PASSWORD));
    ASSERT_TRUE(ui.wait_idle());
    ChangePasswordDialog* dialog = app.main_interface->password_dialog;
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
    EXPECT_EQ(testing::read_file(vault), image);

    // The vault stays open under the old key: the next add saves as before.
    ui.add({dir.write("källa/b.txt", "bravo")});
    ASSERT_TRUE(ui.wait_for_status(QStringLiteral("Filer tillagda och sparade!")));
    // Had the failed attempt replaced the session's key, this file would no longer open with the
    // old password. The two files are the original /a.txt and the one just added.
    EXPECT_EQ(testing::peek_vault_file(vault, PASSWORD)->list_files().size(), 2u);
}

// The README's picture of the dialog. Disabled, so that the suite never writes into the tree; to
// redraw it, run build/tests/test_change_password with --gtest_also_run_disabled_tests and
// DOLBRIX_SCREENSHOT=docs/change-password.png.
TEST_F(ChangePasswordDialogTest, DISABLED_DrawsTheDialog) {
    const QString out = qEnvironmentVariable("DOLBRIX_SCREENSHOT");
    if (out.isEmpty()) {
        GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
    }
    // The fixture does not apply the theme, so it is set here, before the dialog is created, to
    // give the picture the application's look.
    theme::apply_application_theme(*qApp);
    ChangePasswordDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->current_entry->insert(QStringLiteral("gammalt lösen"));
    dialog->new_entry->insert(QStringLiteral("Sju blå hästar på Öland"));
    dialog->confirm_entry->insert(QStringLiteral("Sju blå hästar på Öland"));
    QApplication::processEvents();
    // save() picks the format from the file name's suffix and returns false if it cannot write,
    // which fails the run instead of leaving an old picture unnoticed. A relative path is resolved
    // from the working directory.
    ASSERT_TRUE(dialog->grab().toImage().save(out));
}

}  // namespace
}  // namespace dolbrix
