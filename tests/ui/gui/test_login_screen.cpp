// The login screen driven as a user would: dialogs answered from a script, clicks and keys
// through Qt Test, requests observed on a recording controller.
#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ui/gui/login_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;
using testing::LoginScreenTest;
using testing::ScopedScriptedDialogs;
using testing::TempDir;
using Action = LoginScreen::VaultAction;

// Covers the state before any click: no path and no action chosen, no request sent. Without a logo
// image the title label takes its place, so exactly one of the two is visible.
TEST_F(LoginScreenTest, StartsInActionSelectionWithTitleWhenThereIsNoLogo) {
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_TRUE(screen->action_frame->isVisible());
    EXPECT_FALSE(screen->password_frame->isVisible());
    // The path and the action are optionals, so these two lines test that they hold no value, not
    // that a value is false or blank.
    EXPECT_FALSE(screen->selected_vault_path());
    EXPECT_FALSE(screen->vault_action());
    EXPECT_TRUE(screen->logo_image().isNull());
    EXPECT_FALSE(screen->logo_label->isVisible());
    ASSERT_TRUE(screen->title_label->isVisible());
    EXPECT_EQ(screen->title_label->text(), QStringLiteral("🔐 Dolbrix"));
    EXPECT_EQ(screen->title_label->font().pixelSize(), 32);
    EXPECT_TRUE(screen->title_label->font().bold());
    // 20 pixels from the top of the panel, at the head of its left column.
    EXPECT_EQ(screen->title_label->mapTo(screen->container, QPoint(0, 0)).y(), 20);
    EXPECT_EQ(screen->subtitle_label->text(),
              QStringLiteral("Säkert filvalv med AES-256-GCM kryptering"));
    EXPECT_EQ(theme::text_color(screen->subtitle_label), theme::color(QStringLiteral("gray60")));
    EXPECT_EQ(screen->status_label->text(), QString());
    EXPECT_EQ(screen->status_label->font().pixelSize(), 12);
    EXPECT_EQ(screen->open_vault_button->text(), QStringLiteral("📂 Öppna befintligt valv"));
    EXPECT_EQ(screen->create_vault_button->text(), QStringLiteral("✚ Skapa nytt valv"));
    EXPECT_EQ(screen->open_vault_button->height(), 60);
    EXPECT_EQ(app.request_count(), 0u);
}

// Follows one answer from the open dialog to the password input. The order of the filters is part
// of the expectation, and the info text shows only the file name, without its folder.
TEST_F(LoginScreenTest, OpenDialogOffersVaultFilesFirstAndEntersPasswordInput) {
    choose_to_open(QString::fromStdString((dir / "arkiv.vault").string()));

    const auto calls = dialogs->calls_of(QStringLiteral("open_file"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].title, QStringLiteral("Välj valv att öppna"));
    // The sizes are asserted before indexing, so a missing filter ends the test instead of reading
    // past the list.
    ASSERT_EQ(calls[0].filters.size(), 2);
    EXPECT_EQ(calls[0].filters[0].name, QStringLiteral("Valvfiler"));
    EXPECT_EQ(calls[0].filters[0].pattern, QStringLiteral("*.vault"));
    EXPECT_EQ(calls[0].filters[1].name, QStringLiteral("Alla filer"));
    EXPECT_EQ(calls[0].filters[1].pattern, QStringLiteral("*"));

    EXPECT_TRUE(screen->in_password_input());
    EXPECT_TRUE(screen->password_frame->isVisible());
    EXPECT_FALSE(screen->action_frame->isVisible());
    EXPECT_EQ(screen->vault_action(), Action::Open);
    EXPECT_EQ(screen->vault_info_label->text(),
              QStringLiteral("Öppna valv: arkiv.vault\nAnge lösenordet för att låsa upp valvet."));
    EXPECT_EQ(screen->confirm_button->text(), QStringLiteral("✓ Lås upp"));
    // Asks the screen which of its children has the focus, which holds even when the window is not
    // the active one, as in a run without a display.
    EXPECT_EQ(screen->focusWidget(), screen->password_entry);
}

// No answers are scripted, so both dialogs come back as cancelled. The two recorded calls prove
// that each button did open its dialog, and that the unchanged state is not due to a click that
// missed.
TEST_F(LoginScreenTest, CancelledDialogsChangeNothing) {
    QTest::mouseClick(screen->open_vault_button, Qt::LeftButton);
    QTest::mouseClick(screen->create_vault_button, Qt::LeftButton);
    EXPECT_EQ(dialogs->calls.size(), 2);
    EXPECT_FALSE(screen->in_password_input());
    EXPECT_FALSE(screen->selected_vault_path());
    EXPECT_FALSE(screen->vault_action());
}

// The path as the save dialog returns it, and the path the screen must then work with.
struct SuffixCase {
    const char* chosen;
    const char* used;
};

// Readable case names in test listings.
void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << c.chosen;
}

class LoginScreenSuffix : public LoginScreenTest,
                          public ::testing::WithParamInterface<SuffixCase> {};

// Checks the completed path twice: on the screen right after the dialog, and in the create request
// after the password is confirmed. The second check would catch a request sent with the path as
// first chosen.
TEST_P(LoginScreenSuffix, NewVaultPathEndsInVaultCaseSensitively) {
    choose_to_create(QString::fromUtf8(GetParam().chosen));
    const auto calls = dialogs->calls_of(QStringLiteral("save_file"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].title, QStringLiteral("Välj plats för nytt valv"));
    EXPECT_EQ(calls[0].default_extension, QStringLiteral(".vault"));
    ASSERT_EQ(calls[0].filters.size(), 2);
    EXPECT_EQ(calls[0].filters[0].name, QStringLiteral("Valvfiler"));
    EXPECT_EQ(calls[0].filters[1].name, QStringLiteral("Alla filer"));

    EXPECT_EQ(screen->selected_vault_path(), QString::fromUtf8(GetParam().used));
    EXPECT_EQ(screen->vault_action(), Action::Create);
    EXPECT_EQ(screen->confirm_button->text(), QStringLiteral("✓ Skapa valv"));

    // No dialog answer is queued for this password, so the create depends on it passing without
    // the question about weak passwords, whose default answer creates nothing.
    type_password(QStringLiteral("hemligt"));
    type_confirmation(QStringLiteral("hemligt"));
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].vault_path, QString::fromUtf8(GetParam().used));
    EXPECT_TRUE(app.opened.empty());
}

// The suffix is added unless the path ends in exactly ".vault". So "arkiv.VAULT" becomes
// "arkiv.VAULT.vault", "arkiv.vault" is left alone, and "arkiv.vault.bak" gets a second one
// because its earlier ".vault" is not at the end.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoginScreenSuffix,
    ::testing::Values(SuffixCase{"/data/mitt valv", "/data/mitt valv.vault"},
                      SuffixCase{"/data/arkiv.VAULT", "/data/arkiv.VAULT.vault"},
                      SuffixCase{"/data/arkiv.vault", "/data/arkiv.vault"},
                      SuffixCase{"/data/arkiv.vault.bak", "/data/arkiv.vault.bak.vault"}));

// The label names the file with its added suffix, so the user sees what will be created and not
// what was typed in the chooser.
TEST_F(LoginScreenTest, CreateModeDescribesTheNewVault) {
    choose_to_create(QStringLiteral("/data/nytt"));
    EXPECT_EQ(
        screen->vault_info_label->text(),
        QStringLiteral(
            "Skapa nytt valv: nytt.vault\nAnge ett starkt lösenord för att skydda ditt valv."));
}

// An empty field is caught by the screen itself, before the controller hears of it, and the
// password input stays open for another try.
TEST_F(LoginScreenTest, EmptyPasswordIsRefusedInRed) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    EXPECT_EQ(screen->status_label->text(), QStringLiteral("Ange ett lösenord"));
    EXPECT_EQ(theme::text_color(screen->status_label), QColor(255, 0, 0));
    EXPECT_EQ(app.request_count(), 0u);
    EXPECT_TRUE(screen->in_password_input());
}

// The button and the Return key do the same thing, with the password exactly as typed.
struct ConfirmCase {
    bool by_return_key;
    const char* password;
};

// Readable case names in test listings.
void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << (c.by_return_key ? "return key, '" : "button, '") << c.password << "'";
}

class LoginScreenConfirm : public LoginScreenTest,
                           public ::testing::WithParamInterface<ConfirmCase> {};

// Runs the same expectations for both ways of confirming. The screen only hands over the path and
// password; it neither empties the field nor leaves the password input, which is up to the
// controller.
TEST_P(LoginScreenConfirm, PassesPathAndUntrimmedPasswordToOpen) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    type_password(QString::fromUtf8(GetParam().password));
    if (GetParam().by_return_key) {
        QTest::keyClick(screen->password_entry, Qt::Key_Return);
    } else {
        QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    }
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_EQ(app.opened[0].vault_path, QStringLiteral("/data/a.vault"));
    EXPECT_EQ(app.opened[0].password, QString::fromUtf8(GetParam().password));
    EXPECT_TRUE(app.created.empty());
    // The screen itself changes nothing further.
    EXPECT_EQ(screen->password_entry->text(), QString::fromUtf8(GetParam().password));
    EXPECT_TRUE(screen->in_password_input());
}

// The passwords are picked to expose trimming: " kant " would arrive without its outer spaces, and
// three spaces would shrink to nothing and be refused as empty. Only a truly empty field counts as
// no password.
INSTANTIATE_TEST_SUITE_P(Ways, LoginScreenConfirm,
                         ::testing::Values(ConfirmCase{false, "lösen ord"},
                                           ConfirmCase{true, "lösen ord"},
                                           ConfirmCase{false, "   "}, ConfirmCase{true, "   "},
                                           ConfirmCase{true, " kant "}));

// displayText is what the field draws, one mask character for each typed one, so "abc" must show
// as three stars. Qt takes that character from the style, which often draws a dot, hence the check
// of the text as well as of the echo mode.
TEST_F(LoginScreenTest, PasswordIsMaskedWithStarsAndHasPlaceholder) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    type_password(QStringLiteral("abc"));
    EXPECT_EQ(screen->password_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(screen->password_entry->displayText(), QStringLiteral("***"));
    EXPECT_EQ(screen->password_entry->placeholderText(), QStringLiteral("Ange ditt lösenord..."));
    EXPECT_EQ(screen->password_entry->height(), 45);
}

// Clearing is tested on two separate paths: leaving through the back button, and making a new
// choice while old text is still in place.
TEST_F(LoginScreenTest, BackForgetsTheChoiceAndAnotherChoiceStartsClean) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    type_password(QStringLiteral("x"));
    screen->show_status(QStringLiteral("Kunde inte öppna valv: "), QStringLiteral("red"));
    QTest::mouseClick(screen->back_button, Qt::LeftButton);

    EXPECT_FALSE(screen->in_password_input());
    EXPECT_TRUE(screen->action_frame->isVisible());
    EXPECT_FALSE(screen->selected_vault_path());
    EXPECT_FALSE(screen->vault_action());
    EXPECT_EQ(screen->password_entry->text(), QString());
    EXPECT_EQ(screen->status_label->text(), QString());

    // Confirming is not reachable now, and Return in the hidden field does nothing either.
    QTest::keyClick(screen->password_entry, Qt::Key_Return);
    // With no path and no action held any more, there is nothing to send a request about.
    EXPECT_EQ(app.request_count(), 0u);

    // The back button has already emptied the field and the status line, so both are filled again
    // here. Otherwise the checks after the second choice would pass without that choice clearing
    // anything.
    type_password(QStringLiteral("kvar"));
    screen->show_status(QStringLiteral("gammal"), QStringLiteral("red"));
    choose_to_create(QStringLiteral("/data/b"));
    EXPECT_EQ(screen->password_entry->text(), QString());
    EXPECT_EQ(screen->status_label->text(), QString());
    EXPECT_EQ(screen->vault_action(), Action::Create);
}

// Both ways of confirming are tried, because a disabled button stops only the mouse: Return is
// delivered to the password field, which stays usable and needs its own check of the busy state.
TEST_F(LoginScreenTest, BusyDisablesConfirmButtonAndReturnKey) {
    choose_to_open(QStringLiteral("/data/a.vault"));
    type_password(QStringLiteral("pw"));
    screen->set_busy(true);
    EXPECT_FALSE(screen->confirm_button->isEnabled());
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    QTest::keyClick(screen->password_entry, Qt::Key_Return);
    EXPECT_TRUE(app.opened.empty());

    screen->set_busy(false);
    EXPECT_TRUE(screen->confirm_button->isEnabled());
    // The password was typed once, before the busy period, so this single request also shows that
    // being busy does not empty the field.
    QTest::keyClick(screen->password_entry, Qt::Key_Return);
    EXPECT_EQ(app.opened.size(), 1u);
}

// Walks through a create, the switch to opening and a later log-out on one screen. Afterwards
// confirming must lead to an open request for the same file, since a second create would be aimed
// at the vault just made.
TEST_F(LoginScreenTest, AfterCreateTheSameFileIsOfferedForOpeningOnly) {
    choose_to_create(QStringLiteral("/data/nytt"));
    type_password(QStringLiteral("pw"));
    type_confirmation(QStringLiteral("pw"));
    dialogs->choice_answers.push_back(1);  // "Använd ändå" for the weak password
    QTest::mouseClick(screen->confirm_button, Qt::LeftButton);
    ASSERT_EQ(app.created.size(), 1u);

    // The controller: the vault now exists on disk; later, log-out empties the field.
    screen->switch_to_open(QStringLiteral("/data/nytt.vault"));
    // switch_to_open keeps the typed password; it is clear_password, a separate call, that empties
    // the field.
    EXPECT_EQ(screen->password_entry->text(), QStringLiteral("pw"));
    screen->clear_password();
    screen->show_status(QStringLiteral("Utloggad"), QStringLiteral("green"));

    EXPECT_TRUE(screen->in_password_input());
    EXPECT_EQ(screen->vault_action(), Action::Open);
    EXPECT_EQ(screen->confirm_button->text(), QStringLiteral("✓ Lås upp"));
    EXPECT_EQ(screen->vault_info_label->text(),
              QStringLiteral("Öppna valv: nytt.vault\nAnge lösenordet för att låsa upp valvet."));
    EXPECT_EQ(screen->password_entry->text(), QString());
    EXPECT_EQ(screen->status_label->text(), QStringLiteral("Utloggad"));
    EXPECT_EQ(theme::text_color(screen->status_label), QColor(0, 255, 0));

    type_password(QStringLiteral("pw"));
    QTest::keyClick(screen->password_entry, Qt::Key_Return);
    // Still one create in total: this Return went to the open request, not to another create.
    EXPECT_EQ(app.created.size(), 1u);
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_EQ(app.opened[0].vault_path, QStringLiteral("/data/nytt.vault"));
}

// Status writes change the text and colour but leave the font alone. After set_status_bold the
// line is bold at 13 pixels instead of the 12 it starts with, and it stays so through a later
// show_status.
TEST_F(LoginScreenTest, StatusWritesKeepTheFontTheControllerLastSet) {
    theme::set_status_bold(screen->status_label, QStringLiteral("Öppnar valv..."),
                           QStringLiteral("#00CED1"));
    screen->show_status(QStringLiteral("Utloggad"), QStringLiteral("green"));
    EXPECT_TRUE(screen->status_label->font().bold());
    EXPECT_EQ(screen->status_label->font().pixelSize(), 13);
    screen->show_status(QStringLiteral("något"));
    // Without a colour argument the text is gray. The theme resolves names by its own values: gray
    // is 190 in each channel and green is full 255, whereas Qt's own names give 128 for both.
    EXPECT_EQ(theme::text_color(screen->status_label), QColor(190, 190, 190));
    screen->show_error(QStringLiteral("fel"));
    EXPECT_EQ(theme::text_color(screen->status_label), QColor(255, 0, 0));
    screen->show_success(QStringLiteral("ok"));
    EXPECT_EQ(theme::text_color(screen->status_label), QColor(0, 255, 0));
}

// A label left on Qt's automatic text format would read the tags in such a file name as markup and
// show the name wrongly, so plain text has to be set explicitly.
TEST_F(LoginScreenTest, StatusShowsMarkupAsPlainText) {
    screen->show_status(QStringLiteral("Valvfilen finns inte: <b>x</b>.vault"),
                        QStringLiteral("red"));
    EXPECT_EQ(screen->status_label->textFormat(), Qt::PlainText);
}

// Fixes the footer's texts, sizes and left-to-right order, then checks that each button reaches
// its own request on the controller.
TEST_F(LoginScreenTest, FooterCarriesVersionAndCallsManualAndAbout) {
    EXPECT_EQ(screen->version_label->text(),
              QStringLiteral("Dolbrix v1.0 © 2026 Dolbrix-projektet"));
    EXPECT_EQ(screen->version_label->font().pixelSize(), 11);
    EXPECT_EQ(theme::text_color(screen->version_label), theme::color(QStringLiteral("gray50")));
    EXPECT_EQ(screen->manual_button->text(), QStringLiteral("ℹ️ Manual"));
    EXPECT_EQ(screen->about_button->text(), QStringLiteral("ℹ️ Om"));
    EXPECT_EQ(screen->manual_button->size(), QSize(110, 26));
    EXPECT_EQ(screen->about_button->size(), QSize(90, 26));
    EXPECT_EQ(screen->version_frame->height(), 40);
    // Manual on the left, About right of it, the version line against the right edge.
    EXPECT_LT(screen->manual_button->x(), screen->about_button->x());
    EXPECT_GT(screen->version_label->x(), screen->about_button->x());

    QTest::mouseClick(screen->manual_button, Qt::LeftButton);
    EXPECT_EQ(app.manuals, 1);
    // Checked between the two clicks, so buttons wired to the wrong request, or to both, are
    // noticed.
    EXPECT_EQ(app.abouts, 0);
    QTest::mouseClick(screen->about_button, Qt::LeftButton);
    EXPECT_EQ(app.abouts, 1);
}

// Logo sizes: fitted into 260 x 160, never enlarged.
struct LogoCase {
    // The size of the image file, then the size it must have on the screen.
    int width, height, shown_width, shown_height;
};

// Readable case names in test listings.
void PrintTo(const LogoCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height;
}

// Does not build on LoginScreenTest, whose screen already exists when a test body starts: here the
// image and the assets folder must be in place before the screen is constructed.
class LoginScreenLogo : public ::testing::TestWithParam<LogoCase> {};

TEST_P(LoginScreenLogo, IsShownAtTheFittedSize) {
    TempDir dir;
    const auto assets = dir / "assets";
    std::filesystem::create_directories(assets);
    QImage image(GetParam().width, GetParam().height, QImage::Format_ARGB32);
    image.fill(QColor(30, 90, 200));
    // The format follows from the .png ending. A failed write would look like a missing logo later
    // on, so it ends the test here.
    ASSERT_TRUE(image.save(QString::fromStdString((assets / "dolbrix.png").string())));

    ScopedScriptedDialogs dialogs;
    FakeScreenController app;
    app.assets = assets;
    // Declared last and so destroyed first, while the controller it was given and the folder with
    // the image still exist.
    LoginScreen screen(nullptr, app);
    // isVisible is false for a widget whose window has not been shown, so the visibility checks
    // below need this.
    screen.show();
    ASSERT_FALSE(screen.logo_image().isNull());
    EXPECT_EQ(screen.logo_image().size(), QSize(GetParam().shown_width, GetParam().shown_height));
    EXPECT_TRUE(screen.logo_label->isVisible());
    EXPECT_FALSE(screen.title_label->isVisible());
    EXPECT_EQ(screen.logo_label->text(), QString());
    // The logo starts 20 pixels from the top, the same place the title has when there is no logo.
    EXPECT_EQ(screen.logo_label->mapTo(screen.container, QPoint(0, 0)).y(), 20);
}

// The scale is the smallest of 260/width, 160/height and 1. For 1000x200 that is 0.26, giving
// 260x52; for 300x161 it is 260/300, and the height of 139.5 is cut down to 139. A square of 1024
// is limited by its height to 160x160, while 100x50 and 260x160 keep their size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LoginScreenLogo,
    ::testing::Values(LogoCase{520, 320, 260, 160}, LogoCase{1000, 200, 260, 52},
                      LogoCase{300, 161, 260, 139}, LogoCase{1024, 1024, 160, 160},
                      LogoCase{100, 50, 100, 50}, LogoCase{260, 160, 260, 160}));

// The file exists under the expected name but cannot be decoded, so finding it is not enough to
// hide the title. The outcome must equal that of a missing logo: a null image, the logo label
// hidden and the title visible.
TEST(LoginScreenLogoFailure, AnUnreadableLogoFallsBackToTheTitle) {
    TempDir dir;
    dir.write("assets/dolbrix.png", "not a png at all");
    ScopedScriptedDialogs dialogs;
    FakeScreenController app;
    app.assets = dir / "assets";
    LoginScreen screen(nullptr, app);
    screen.show();
    EXPECT_TRUE(screen.logo_image().isNull());
    EXPECT_FALSE(screen.logo_label->isVisible());
    EXPECT_TRUE(screen.title_label->isVisible());
}

}  // namespace
}  // namespace dolbrix
