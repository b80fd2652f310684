// The keyboard in the program's windows: Return and Enter press the focused push button in the
// file view, on the login screen and in the program's dialogs, while a line edit keeps its own
// meaning of the key; the file view gives the keyboard back where it was when an operation ends;
// and the list's current row is framed while the list has the keyboard.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/fake_screen_controller.h"
#include "support/file_view_rows.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "ui/gui/change_password_dialog.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/settings_dialog.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;

// Waits until the window is active, because a widget in an inactive window does not become
// QApplication::focusWidget(). ASSERT_TRUE needs a void function; a failed wait ends this helper
// while the calling test carries on.
void show_active(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// Three files of the listing, none ticked.
std::vector<FileInfo> three_files(const testing::TempDir& dir) {
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    IndexJson files;
    for (const char* path : {"/a.txt", "/b.txt", "/c.txt"}) {
        files[path] = IndexJson{{"offset", 0},
                                {"size", 10},
                                {"created", "2026-01-01 00:00:00"},
                                {"modified", "2026-01-01 00:00:00"},
                                {"mime_type", "text/plain"}};
    }
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    return vfs.files();
}

class Keyboard : public ::testing::Test {
  protected:
    void SetUp() override { theme::apply_application_theme(*qApp); }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    FakeScreenController app;
};

// Return on the main keys comes without a modifier, while Enter on the number pad carries
// KeypadModifier, so a button that accepted just an unmodified key would miss the second one.
struct EnterKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const EnterKey& k, std::ostream* os) {
    *os << k.name;
}

class EnterPressesTheFocusedButton : public Keyboard,
                                     public ::testing::WithParamInterface<EnterKey> {
  protected:
    void press(QWidget* target) { QTest::keyClick(target, GetParam().key, GetParam().modifiers); }
};

TEST_P(EnterPressesTheFocusedButton, InTheFileView) {
    MainInterface view(nullptr, app);
    view.resize(900, 600);
    show_active(view);
    view.show_files(three_files(dir));
    view.select_all_button->setFocus(Qt::TabFocusReason);
    press(view.select_all_button);
    EXPECT_EQ(view.selected_files().size(), 3);
    view.deselect_all_button->setFocus(Qt::TabFocusReason);
    press(view.deselect_all_button);
    EXPECT_TRUE(view.selected_files().isEmpty());
    view.manual_button->setFocus(Qt::TabFocusReason);
    press(view.manual_button);
    EXPECT_EQ(app.manuals, 1);
}

TEST_P(EnterPressesTheFocusedButton, OnTheLoginScreen) {
    LoginScreen screen(nullptr, app);
    show_active(screen);
    screen.about_button->setFocus(Qt::TabFocusReason);
    press(screen.about_button);
    EXPECT_EQ(app.abouts, 1);
    EXPECT_EQ(app.manuals, 0);
}

// A QDialog answers an Enter that its focused widget leaves alone by clicking the default button;
// the callbacks' counters catch a key that took that route and confirmed the dialog. Each dialog
// has its own block, so the first is destroyed before the second has to become the active window.
TEST_P(EnterPressesTheFocusedButton, InTheProgramsDialogsEvenWhenItIsNotTheDefault) {
    QWidget window;
    show_active(window);
    {
        int saved = 0;
        SettingsDialog settings(&window, 10, [&](int) { ++saved; });
        show_active(settings);
        settings.cancel_button->setFocus(Qt::TabFocusReason);
        press(settings.cancel_button);
        // Rejected is also the result a QDialog starts with, so the visibility check after it is
        // what tells a cancelled dialog from an untouched one.
        EXPECT_EQ(settings.result(), QDialog::Rejected);
        EXPECT_FALSE(settings.isVisible());
        EXPECT_EQ(saved, 0);
    }
    {
        int confirmed = 0;
        ChangePasswordDialog change(&window, true, [&](const auto&...) { ++confirmed; });
        show_active(change);
        change.cancel_button->setFocus(Qt::TabFocusReason);
        press(change.cancel_button);
        EXPECT_FALSE(change.isVisible());
        EXPECT_EQ(confirmed, 0);
    }
}

// The three parameterised tests run once per key, six runs in all. The lambda supplies the suffix
// of the test's name, as in InTheFileView/Return, so the names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Keys, EnterPressesTheFocusedButton,
                         ::testing::Values(EnterKey{"Return", Qt::Key_Return, Qt::NoModifier},
                                           EnterKey{"Enter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, ADisabledOrModifiedOrRepeatedEnterPressesNothing) {
    MainInterface view(nullptr, app);
    view.resize(900, 600);
    show_active(view);
    view.manual_button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.manual_button, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(view.manual_button, Qt::Key_Return, Qt::ShiftModifier);
    // QTest::keyClick does not send an auto-repeat, so this event is built by hand with its last
    // argument, the auto-repeat flag, set. sendEvent delivers it at once without taking ownership,
    // which lets it live on the stack.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view.manual_button, &repeated);
    EXPECT_EQ(app.manuals, 0);
    // The filter field is a line edit: Return there starts nothing.
    view.filter_entry->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(view.filter_entry, QStringLiteral("a"));
    QTest::keyClick(view.filter_entry, Qt::Key_Return);
    EXPECT_EQ(app.request_count(), 0u);
    EXPECT_EQ(view.filter_entry->text(), QStringLiteral("a"));
}

TEST_F(Keyboard, ReturnInThePasswordFieldStillConfirms) {
    LoginScreen screen(nullptr, app);
    show_active(screen);
    const QString vault = QString::fromStdString((dir / "valv.vault").string());
    // The answer has to be queued before the click that asks for a vault. The test makes no file
    // at this path: the path alone is enough to bring up the password field.
    dialogs->open_file_answers.push_back(vault);
    QTest::mouseClick(screen.open_vault_button, Qt::LeftButton);
    ASSERT_TRUE(screen.password_entry->isVisible());
    screen.password_entry->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(screen.password_entry, QStringLiteral("losen1"));
    QTest::keyClick(screen.password_entry, Qt::Key_Return);
    ASSERT_EQ(app.opened.size(), 1u);
    EXPECT_EQ(app.opened[0].password, QStringLiteral("losen1"));
}

class FocusAfterWork : public Keyboard {
  protected:
    // The view is a member and so is already built when SetUp runs; the base version, which this
    // override replaces and must therefore call, applies the theme before the view is shown.
    void SetUp() override {
        Keyboard::SetUp();
        view.resize(900, 600);
        show_active(view);
        view.show_files(three_files(dir));
    }

    MainInterface view{nullptr, app};
};

TEST_F(FocusAfterWork, ReturnsToTheButtonThatStartedIt) {
    view.add_button->setFocus(Qt::TabFocusReason);
    view.set_busy(true);
    // While the work runs the keyboard waits in the list, not on a button next in the chain.
    EXPECT_EQ(QApplication::focusWidget(), view.file_list);
    view.set_busy(true);  // a chain of steps: the widget of the first start is kept
    // A single false ends the work even after two starts, so set_busy is a state and not a nesting
    // count. Had the second start stored the focus again, this would return to the list.
    view.set_busy(false);
    EXPECT_EQ(QApplication::focusWidget(), view.add_button);
}

TEST_F(FocusAfterWork, AWidgetThatStaysEnabledKeepsItThroughout) {
    view.filter_entry->setFocus(Qt::TabFocusReason);
    view.set_busy(true);
    EXPECT_EQ(QApplication::focusWidget(), view.filter_entry);
    view.set_busy(false);
    EXPECT_EQ(QApplication::focusWidget(), view.filter_entry);
}

TEST_F(FocusAfterWork, GoesToTheListWhenTheButtonIsDisabledAfter) {
    testing::click_tick_box(view, 1);
    view.extract_button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view.extract_button->hasFocus());
    view.set_busy(true);
    // The work removed the ticked file: nothing is ticked, "Extrahera" stays disabled.
    view.show_files(three_files(dir));
    view.set_busy(false);
    // The button the work started from cannot take the focus back, because the new listing has no
    // ticks; the list is the fallback.
    EXPECT_FALSE(view.extract_button->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), view.file_list);
    EXPECT_NE(QApplication::focusWidget(), view.select_all_button);
    EXPECT_NE(QApplication::focusWidget(), view.deselect_all_button);
}

TEST_F(FocusAfterWork, TheCurrentRowIsFramedWhileTheListHasTheKeyboard) {
    FileListView* list = view.file_list;
    testing::click_tick_box(view, 0);  // a ticked row is not the current one
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(view.file_model->index(1, FileListModel::NAME));
    QApplication::processEvents();
    const QColor frame = FileRowDelegate::current_row_frame();
    // Counts the pixels of exactly the frame's colour in the row's name cell. visualRect is in
    // viewport coordinates, so the viewport is grabbed and not the list. QRect::right() and
    // bottom() are the last pixels inside, hence the `<=`: a cell at 0 that is 10 wide ends at 9.
    auto framed = [&](int row) {
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualRect(view.file_model->index(row, FileListModel::NAME));
        int n = 0;
        for (int x = rect.left(); x <= rect.right(); ++x) {
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                n += image.pixelColor(x, y) == frame ? 1 : 0;
            }
        }
        return n;
    };
    // Asking for more than a cell's width means that one thin horizontal line is not enough: in a
    // cell 300 pixels wide, a top edge one pixel thick gives at most 300, top and bottom together
    // nearly 600.
    EXPECT_GT(framed(1), view.file_list->visualRect(view.file_model->index(1, 1)).width());
    EXPECT_EQ(framed(0), 0);
    EXPECT_EQ(framed(2), 0);
    view.filter_entry->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The test chooses no other current row; the focus alone has moved, so the frame depends on
    // both.
    EXPECT_EQ(framed(1), 0);
    // The frame's colour stands out from the dark panel and from the row's fill.
    const QColor panel(QString::fromLatin1(theme::INNER_PANEL));
    // lightness() runs from 0 to 255 and the difference is signed, so the frame has to be the
    // lighter one: 200 against 40 gives 160 and passes, 40 against 200 fails.
    EXPECT_GT(frame.lightness() - panel.lightness(), 100);
    EXPECT_GT(frame.lightness() - FileRowDelegate::current_row_fill().lightness(), 100);
}

}  // namespace
}  // namespace dolbrix
