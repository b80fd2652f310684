// The README's picture of long work: the file view with the save's progress dialog over it,
// showing the percentage and the time left, drawn on the offscreen platform in the application's
// theme. Disabled, so that the test suite never writes into the tree; to redraw it, run
// build/tests/test_progress_screenshot with --gtest_also_run_disabled_tests and
// DOLBRIX_SCREENSHOT=docs/progress.png.
#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include "support/screenshot_view.h"
#include "ui/async_ops/progress_dialog.h"
#include "ui/gui/main_interface.h"

namespace dolbrix {
namespace {

TEST(ProgressScreenshot, DISABLED_DrawsASaveWithPercentAndTimeLeft) {
    const QString out = testing::ScreenshotView::target();
    if (out.isEmpty()) {
        GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
    }
    testing::ScreenshotView shot;
    MainInterface& view = shot.view;
    shot.list({{"/bilder/semester_2026.tar", 3900000000},
               {"/dokument/rapport_2026.pdf", 248000},
               {"/anteckningar.txt", 1850}},
              "2026-12-16 21:04:12");
    view.set_busy(true);  // as while any work runs
    view.show_status(QStringLiteral("✓ 1 fil(er) tillagda, sparar..."), QStringLiteral("#00CED1"));

    ProgressDialog dialog(&view, QStringLiteral("Sparar valv..."),
                          QStringLiteral("Krypterar och sparar valv"));
    dialog.show_figure({42, 12});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.window));
    QApplication::processEvents();
    ASSERT_EQ(dialog.progress->value(), 42);

    // The window system would draw the dialog over the window; here the two are put together.
    QImage picture = view.grab().toImage();
    const QPixmap over = dialog.window->grab();
    QPainter painter(&picture);
    const QPoint at((picture.width() - over.width()) / 2, (picture.height() - over.height()) / 2);
    painter.drawPixmap(at, over);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
    painter.end();
    ASSERT_TRUE(picture.save(out));
    dialog.close();
}

}  // namespace
}  // namespace dolbrix
