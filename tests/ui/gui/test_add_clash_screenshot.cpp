// The picture of the question an add asks when a vault path is taken: the file view with the
// question box over it, drawn on the offscreen platform in the application's theme. Disabled, so
// that the test suite never writes into the tree; to redraw it, run
// build/tests/test_add_clash_screenshot with --gtest_also_run_disabled_tests and
// DOLBRIX_SCREENSHOT=docs/add-clash.png.
#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/screenshot_view.h"
#include "ui/dialogs.h"
#include "ui/gui/main_interface.h"

namespace dolbrix {
namespace {

TEST(AddClashScreenshot, DISABLED_DrawsTheQuestionOverTheFileView) {
    const QString out = testing::ScreenshotView::target();
    if (out.isEmpty()) {
        GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
    }
    testing::ScreenshotView shot;
    MainInterface& view = shot.view;
    shot.list({{"/dokument/rapport.txt", 18400},
               {"/dokument/budget_2026.ods", 52300},
               {"/bilder/semester.jpg", 2400000}},
              "2026-12-16 21:04:12");

    bool saved = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        QApplication::processEvents();
        // The window system would draw the box over the window; here the two are put together.
        QImage picture = view.grab().toImage();
        const QPixmap over = box->grab();
        QPainter painter(&picture);
        const QPoint at((picture.width() - over.width()) / 2,
                        (picture.height() - over.height()) / 2);
        painter.drawPixmap(at, over);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawRect(QRect(at, over.size()).adjusted(-1, -1, 0, 0));
        painter.end();
        saved = picture.save(out);
        box->reject();
    });
    QtDialogs qt;
    qt.ask_add_clash(&view, QStringLiteral("Filen finns redan i valvet"),
                     QStringLiteral("Filen /dokument/rapport.txt finns redan i valvet.\n\n"
                                    "Vill du ersätta den med /home/anna/Skrivbord/rapport.txt?\n\n"
                                    "Med \"Behåll båda\" läggs den nya filen till som "
                                    "/dokument/rapport (2).txt."));
    EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace dolbrix
