// The window at its smallest size and from the keyboard: no widget of the login screen covers
// another in any of its states, the password field takes the keyboard whenever it is shown (also
// after a log-out), a focused button looks different from an unfocused one, and the log-out
// leaves nothing in the hidden file view.
#include <gtest/gtest.h>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::VaultAppDriver;

// The literal holds letters outside ASCII and is used both as raw bytes, for making a vault file,
// and as text typed into the window, so the second use must go through QString::fromUtf8. With
// fromLatin1 the two would be different passwords.
const char* const PASSWORD = "rätt lösen";

// Names a widget for a failure message by class, object name and text. Only buttons and labels
// give a text; for other widgets the last pair of quotes stays empty. An unnamed QPushButton
// reading "Ett" becomes "QPushButton '' 'Ett'".
std::string describe(const QWidget* w) {
    const QString name = w->objectName();
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        text = b->text();
    } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
        text = l->text();
    }
    return (QString::fromLatin1(w->metaObject()->className()) + " '" + name + "' '" + text + "'")
        .toStdString();
}

// Every pair of visible sibling widgets under `parent` whose rectangles meet, recursively.
void collect_overlaps(const QWidget* parent, std::vector<std::string>& out) {
    std::vector<const QWidget*> shown;
    for (const QObject* child : parent->children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        // Child windows are left out because their geometry is in screen coordinates, not the
        // parent's. Hidden and zero-sized widgets cover nothing.
        if (w != nullptr && !w->isWindow() && w->isVisible() && !w->size().isEmpty()) {
            shown.push_back(w);
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Starting at i + 1 reports each pair once and keeps a widget from being compared with
        // itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            // Both rectangles are in the parent's coordinates, which is why only siblings are
            // compared. Widgets that merely touch do not meet: x 0 to 9 beside x 10 to 19 shares
            // no pixel.
            if (shown[i]->geometry().intersects(shown[j]->geometry())) {
                out.push_back(describe(shown[i]) + " meets " + describe(shown[j]));
            }
        }
        collect_overlaps(shown[i], out);
    }
}

// The members are built in the order they stand, and that order matters: the driver is made from
// the window and the scripted dialogs, so it comes last. On the way out the window goes before the
// dialogs and the folder. They are public so that the `enter` functions, which are no members, can
// reach them.
class WindowAtSmallestSize : public ::testing::Test {
  protected:
    void SetUp() override {
        app.show();
        app.resize(VaultApp::MIN_WIDTH, VaultApp::MIN_HEIGHT);
        // A fatal failure here keeps the test body from running, so no layout is judged on a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }

    std::vector<std::string> overlaps() {
        // A change of size travels up the widget tree one posted layout request at a time.
        for (int level = 0; level < 10; ++level) {
            testing::drain_events();
        }
        // Had the content forced the window to grow, the overlaps would be looked for in a roomier
        // layout than the one meant, and finding none would prove nothing.
        EXPECT_EQ(app.size(), QSize(VaultApp::MIN_WIDTH, VaultApp::MIN_HEIGHT));
        std::vector<std::string> out;
        collect_overlaps(app.login_screen, out);
        return out;
    }

  public:
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
};

// One state of the login screen and the steps that lead to it. The name is more than a label: the
// test expects the password field in each state whose name does not start with "action", so a new
// or renamed state must keep to that.
struct SubScreen {
    const char* name;
    std::function<void(WindowAtSmallestSize&)> enter;
};

// Found by googletest through the argument's namespace, so it must stay beside SubScreen. Without
// it a failing parameter would be listed as raw bytes.
void PrintTo(const SubScreen& s, std::ostream* os) {
    *os << s.name;
}

class LoginSubScreens : public WindowAtSmallestSize,
                        public ::testing::WithParamInterface<SubScreen> {};

TEST_P(LoginSubScreens, NoWidgetCoversAnother) {
    GetParam().enter(*this);
    // Shows that `enter` really reached its state before the layout is judged: "create with a long
    // status" must be at the password input, "action selection with a long status" must not.
    EXPECT_EQ(app.login_screen->in_password_input(),
              !QString::fromUtf8(GetParam().name).startsWith("action"));
    const std::vector<std::string> found = overlaps();
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    // The buttons that the issue was about are on the screen, whole.
    EXPECT_FALSE(app.login_screen->confirm_button->isVisible() &&
                 app.login_screen->back_button->isVisible() &&
                 app.login_screen->confirm_button->geometry().intersects(
                     app.login_screen->back_button->geometry()));
}

// The path at the end has no space in it, so wrapping between words alone cannot break it.
const QString LONG_STATUS = QStringLiteral(
    "Kunde inte öppna valv: Failed to load vault: a very long message about what went wrong "
    "that is much wider than the panel and must wrap onto several lines without covering the "
    "buttons or the footer, /home/anna/ett/mycket/langt/katalognamn/utan/mellanslag/valv.vault");

INSTANTIATE_TEST_SUITE_P(
    States, LoginSubScreens,
    ::testing::Values(
        SubScreen{"action selection", [](WindowAtSmallestSize&) {}},
        SubScreen{"open",
                  [](WindowAtSmallestSize& t) {
                      // A vault indeed: a file that is none is refused before its password.
                      testing::create_fast_vault_file(t.dir / "a.vault", PASSWORD);
                      // Queued before the click, so that the answer is there when the chooser is
                      // asked for.
                      t.dialogs->open_file_answers.push_back(
                          QString::fromStdString((t.dir / "a.vault").string()));
                      QTest::mouseClick(t.app.login_screen->open_vault_button, Qt::LeftButton);
                  }},
        SubScreen{"create",
                  [](WindowAtSmallestSize& t) {
                      t.dialogs->save_file_answers.push_back(
                          QString::fromStdString((t.dir / "nytt").string()));
                      QTest::mouseClick(t.app.login_screen->create_vault_button, Qt::LeftButton);
                      QTest::keyClicks(t.app.login_screen->password_entry, "Xk9qL");
                  }},
        SubScreen{"create with a long status",
                  [](WindowAtSmallestSize& t) {
                      t.dialogs->save_file_answers.push_back(
                          QString::fromStdString((t.dir / "nytt").string()));
                      QTest::mouseClick(t.app.login_screen->create_vault_button, Qt::LeftButton);
                      // Comes after the click, so the long text lands in the password layout and
                      // not in the action selection.
                      t.app.login_screen->show_error(LONG_STATUS);
                  }},
        SubScreen{"action selection with a long status",
                  [](WindowAtSmallestSize& t) { t.app.login_screen->show_error(LONG_STATUS); }}));

TEST_F(WindowAtSmallestSize, AfterLogOutThePasswordFieldHasTheKeyboardAndTheFileViewIsEmpty) {
    const auto vault = dir / "valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);
    ui.start_open(vault, QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(ui.wait_for_file_view());
    // Leaves a text behind that names a file. Without it the checks for an empty status at the end
    // could pass even if the log-out cleared nothing.
    app.main_interface->show_status(QStringLiteral("✓ Extraherade 1 fil(er) till /hem/plan.txt"),
                                    QStringLiteral("green"));
    ui.logout();
    ASSERT_TRUE(ui.wait_for_status(QStringLiteral("Utloggad")));
    ASSERT_TRUE(app.login_screen->in_password_input());

    // focusWidget() is the window's own record of its focused child and holds even while the
    // window is inactive, so it can be checked before activating.
    EXPECT_EQ(app.focusWidget(), app.login_screen->password_entry);
    // Typing into the window goes into the field at once.
    app.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app));
    // The keys are sent to the window, not to the field, so they reach the field only through the
    // focus. The exact "ab" also shows that the field was empty before.
    QTest::keyClick(app.windowHandle(), Qt::Key_A);
    QTest::keyClick(app.windowHandle(), Qt::Key_B);
    EXPECT_EQ(app.login_screen->password_entry->text(), QStringLiteral("ab"));

    EXPECT_EQ(app.main_interface->file_model->rowCount(), 0);
    EXPECT_TRUE(app.main_interface->status_label->text().isEmpty());
    EXPECT_TRUE(app.main_interface->status_label->toolTip().isEmpty());
}

// Grabs the same button twice, without and with the focus, and expects different pictures. The
// second button of each pair only serves to take the focus away from the first.
TEST(FocusedButtons, LookDifferentFromUnfocusedOnes) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    theme::ButtonLook transparent;
    transparent.fill = QStringLiteral("transparent");
    transparent.border_width = 1;
    for (const theme::ButtonLook& look : {theme::ButtonLook{}, transparent}) {
        auto* first = new QPushButton(QStringLiteral("Ett"), &window);
        auto* second = new QPushButton(QStringLiteral("Två"), &window);
        theme::style_button(first, look, theme::DEFAULT_FONT_PX);
        theme::style_button(second, look, theme::DEFAULT_FONT_PX);
        column->addWidget(first);
        column->addWidget(second);
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The buttons come in the order they were created, so indices 0 and 1 have the default look
    // and 2 and 3 the transparent one.
    const auto buttons = window.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 4);
    for (int i = 0; i < buttons.size(); i += 2) {
        QPushButton* first = buttons[i];
        QPushButton* second = buttons[i + 1];
        second->setFocus(Qt::TabFocusReason);
        // hasFocus() is true only in an active window, hence the wait above. Without this check
        // both pictures could show the same state.
        ASSERT_TRUE(second->hasFocus());
        const QImage unfocused = first->grab().toImage();
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(first->hasFocus());
        const QImage focused = first->grab().toImage();
        // i / 2 turns the button index into the look: 0 is the default one, 2 / 2 = 1 the
        // transparent one.
        EXPECT_NE(focused, unfocused) << "look " << i / 2;
    }
}

}  // namespace
}  // namespace dolbrix
