// The modal progress dialog: its window, its centring arithmetic and a close that can be called
// any number of times.

#include <gtest/gtest.h>
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "support/event_loop.h"
#include "support/input_probe.h"
#include "support/window_system_close.h"
#include "ui/async_ops/post_target.h"
#include "ui/async_ops/progress_dialog.h"

namespace dolbrix {
namespace {

using testing::drain_events;
using testing::spin_until;

// Opens a ProgressDialog over a shown 800x600 parent and reads its public widget pointers to check
// texts, size, position, modality, progress figures and teardown. Tests that open a dialog look at
// its widgets first and call close() afterwards, because the window pointer is null from then on.
// The event loop is drained where pending window or input events must be handled before a check
// counts. The centring arithmetic is checked on its own through the static centered_position(),
// with no window at all.
class ProgressDialogTest : public ::testing::Test {
  protected:
    // Showing the widget gives it a native window. Without one windowHandle() is null, and the
    // transient parent check has nothing to compare with.
    void SetUp() override {
        main_window = std::make_unique<QWidget>();
        main_window->resize(800, 600);
        main_window->show();
        drain_events();
    }
    // Held by pointer so that a test can destroy it while a dialog is still open. The dialog's
    // window is a child of this widget and is deleted along with it.
    std::unique_ptr<QWidget> main_window;
};

TEST_F(ProgressDialogTest, DefaultTextsAndWindowSetUp) {
    ProgressDialog dialog(main_window.get());
    ASSERT_FALSE(dialog.is_destroyed());
    ASSERT_TRUE(dialog.window);
    EXPECT_EQ(dialog.window->windowTitle(), QStringLiteral("Laddar..."));
    ASSERT_TRUE(dialog.message_label);
    EXPECT_EQ(dialog.message_label->text(), QStringLiteral("Vänligen vänta"));
    EXPECT_EQ(dialog.message_label->font().pixelSize(), 14);

    EXPECT_TRUE(dialog.window->isVisible());
    EXPECT_TRUE(dialog.window->isWindow());
    EXPECT_EQ(dialog.window->parentWidget(), main_window.get());
    EXPECT_EQ(dialog.window->size(), QSize(400, 150));
    // Minimum and maximum both equal the size, which pins the window at 400x150 and leaves the
    // user nothing to resize.
    EXPECT_EQ(dialog.window->minimumSize(), QSize(400, 150));
    EXPECT_EQ(dialog.window->maximumSize(), QSize(400, 150));

    // Holds back input from the main window, to which it is transient.
    EXPECT_FALSE(testing::takes_input(main_window.get()));
    EXPECT_TRUE(testing::takes_input(dialog.window.data()));
    ASSERT_NE(dialog.window->windowHandle(), nullptr);
    EXPECT_EQ(dialog.window->windowHandle()->transientParent(), main_window->windowHandle());

    // Indeterminate bar inside the frame.
    ASSERT_TRUE(dialog.progress);
    ASSERT_TRUE(dialog.frame);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // percentage.
    EXPECT_EQ(dialog.progress->minimum(), 0);
    EXPECT_EQ(dialog.progress->maximum(), 0);
    EXPECT_TRUE(dialog.frame->isAncestorOf(dialog.progress));
    EXPECT_TRUE(dialog.frame->isAncestorOf(dialog.message_label));
    dialog.close();
}

TEST_F(ProgressDialogTest, GivenTextsAreShown) {
    ProgressDialog dialog(main_window.get(), QStringLiteral("Sparar valv..."),
                          QStringLiteral("Krypterar och sparar valv"));
    EXPECT_EQ(dialog.window->windowTitle(), QStringLiteral("Sparar valv..."));
    EXPECT_EQ(dialog.message_label->text(), QStringLiteral("Krypterar och sparar valv"));
    dialog.close();
}

// Each size is halved with integer division before the subtraction. For 1366x768 and 401x151, x is
// 683 - 200 = 483 and y is 384 - 75 = 309. A window larger than the screen gives negative
// coordinates, which are kept and not clamped: 150 - 200 = -50.
TEST(ProgressDialogCentre, EachHalfIsRoundedDownSeparately) {
    struct Case {
        QSize screen;
        QSize window;
        QPoint expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {400, 150}, {760, 465}},
        {{1366, 768}, {401, 151}, {483, 309}},  // not (1366 - 401) div 2 = 482
        {{1365, 767}, {401, 151}, {482, 308}},
        {{800, 600}, {400, 150}, {200, 225}},
        {{300, 100}, {400, 150}, {-50, -25}},  // larger than the screen
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressDialog::centered_position(c.screen, c.window), c.expected)
            << c.screen.width() << "x" << c.screen.height() << " / " << c.window.width() << "x"
            << c.window.height();
    }
}

TEST_F(ProgressDialogTest, WindowIsCentredOnItsScreen) {
    ProgressDialog dialog(main_window.get());
    QScreen* screen = dialog.window->screen();
    ASSERT_NE(screen, nullptr);
    // centered_position() knows sizes only, so the screen's own origin has to be added. On a
    // second monitor that origin is usually not 0,0.
    const QRect area = screen->geometry();
    const QPoint expected =
        area.topLeft() + ProgressDialog::centered_position(area.size(), dialog.window->size());
    EXPECT_EQ(dialog.window->pos(), expected);
    dialog.close();
}

TEST_F(ProgressDialogTest, AFigureMakesTheBarDeterminateWithPercentAndTimeLeft) {
    ProgressDialog dialog(main_window.get());
    ASSERT_TRUE(dialog.time_left_label);
    EXPECT_EQ(dialog.time_left_label->text(), QString());
    EXPECT_TRUE(dialog.frame->isAncestorOf(dialog.time_left_label));

    // The first figure turns the 0 to 0 range into 0 to 100. The second number is the seconds
    // left, shown in its own label and not in the bar.
    dialog.show_figure({42, 12});
    EXPECT_EQ(dialog.progress->minimum(), 0);
    EXPECT_EQ(dialog.progress->maximum(), 100);
    EXPECT_EQ(dialog.progress->value(), 42);
    EXPECT_TRUE(dialog.progress->isTextVisible());
    EXPECT_EQ(dialog.progress->text(), QStringLiteral("42 %"));
    EXPECT_EQ(dialog.time_left_label->text(), QStringLiteral("cirka 12 s kvar"));

    // With no estimate the label must be emptied, or the earlier "cirka 12 s kvar" would stay
    // beside 100 %.
    dialog.show_figure({100, std::nullopt});
    EXPECT_EQ(dialog.progress->text(), QStringLiteral("100 %"));
    EXPECT_EQ(dialog.time_left_label->text(), QString());

    // A figure that arrives after the close finds no window to draw into.
    QPointer<QProgressBar> bar = dialog.progress;
    dialog.close();
    dialog.show_figure({10, 3});
    EXPECT_FALSE(bar);
}

TEST_F(ProgressDialogTest, CloseHidesAndDestroysOnceAndReleasesTheModalGrab) {
    ProgressDialog dialog(main_window.get());
    int destroyed = 0;
    // Starts at the failing value, so the check also fails if the handler never runs.
    bool visible_when_destroyed = true;
    // A raw pointer is needed in the handler, since Qt clears every QPointer to an object before
    // it emits destroyed.
    QDialog* window = dialog.window.data();
    QObject::connect(window, &QObject::destroyed, [&] {
        ++destroyed;
        visible_when_destroyed = window->isVisible();
    });
    dialog.close();
    EXPECT_TRUE(dialog.is_destroyed());
    // Read before any events are drained, so the deletion has to happen inside close() and not be
    // left to the event loop.
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(visible_when_destroyed);
    EXPECT_FALSE(dialog.window);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(testing::takes_input(main_window.get()));
    dialog.close();
    drain_events();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ProgressDialogTest, NeitherEscapeNorACloseRequestDismissesIt) {
    ProgressDialog dialog(main_window.get());
    QTest::keyClick(dialog.window.data(), Qt::Key_Escape);
    drain_events();
    EXPECT_TRUE(dialog.window->isVisible());
    // QWidget::close() returns false when the close event was ignored.
    EXPECT_FALSE(dialog.window->close()) << "a close request is refused";
    drain_events();
    EXPECT_TRUE(dialog.window->isVisible());
    // QDialog turns Escape into reject(), but other code can call reject() directly, so that route
    // is tried without the key.
    dialog.window->reject();
    drain_events();
    ASSERT_TRUE(dialog.window);
    EXPECT_TRUE(dialog.window->isVisible());
    EXPECT_FALSE(testing::takes_input(main_window.get())) << "input is still held back";
    EXPECT_FALSE(dialog.is_destroyed());
    // Only the owner's close takes it down.
    dialog.close();
    EXPECT_FALSE(dialog.window);
    EXPECT_TRUE(testing::takes_input(main_window.get()));
}

TEST_F(ProgressDialogTest, TheMainWindowStillReceivesItsCloseRequest) {
    int close_requests = 0;
    class Counting : public QWidget {
      public:
        explicit Counting(int& count) : count_(count) {}

      protected:
        // Ignoring the event keeps the widget open, so the dialog's parent is still there for the
        // rest of the test.
        void closeEvent(QCloseEvent* event) override {
            ++count_;
            event->ignore();
        }

      private:
        int& count_;
    };
    Counting main(close_requests);
    main.show();
    // Declared after its parent, so it is destroyed first when the test ends.
    ProgressDialog dialog(&main);
    // As the window system delivers the title bar's close button.
    testing::send_window_system_close(main.windowHandle());
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(main.isVisible());
    dialog.close();
}

TEST_F(ProgressDialogTest, CallsAlreadyPostedRunInsideClose) {
    ProgressDialog dialog(main_window.get());
    bool ran = false;
    ASSERT_TRUE(PostTarget::of(main_window.get())->post([&ran] { ran = true; }));
    // No drain follows. One would also run the posted call and so hide a close() that left it in
    // the queue.
    dialog.close();
    EXPECT_TRUE(ran);
}

TEST_F(ProgressDialogTest, CloseAfterTheWindowWentWithItsParentIsHarmless) {
    ProgressDialog dialog(main_window.get());
    main_window.reset();  // takes the dialog's window with it
    EXPECT_FALSE(dialog.window);
    dialog.close();
    EXPECT_TRUE(dialog.is_destroyed());
    dialog.close();
}

TEST_F(ProgressDialogTest, DroppingAnOpenDialogTakesItsWindowDown) {
    QPointer<QDialog> window;
    {
        ProgressDialog dialog(main_window.get());
        // A copy that outlives the inner scope, since the dialog's own pointer is gone after it.
        window = dialog.window;
        ASSERT_TRUE(window);
    }
    // Waits instead of checking at once, which leaves the destructor free to defer the window's
    // deletion to the event loop.
    ASSERT_TRUE(spin_until([&] { return window.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(testing::takes_input(main_window.get()));
}

}  // namespace
}  // namespace dolbrix
