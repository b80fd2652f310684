// The README's picture of the file view: a vault with folders, the filter in use and one row
// ticked, drawn on the offscreen platform in the application's theme. Disabled, so that the test
// suite never writes into the tree; to redraw it, run build/tests/test_file_view_screenshot
// with --gtest_also_run_disabled_tests and DOLBRIX_SCREENSHOT=docs/file-view.png.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "support/file_view_rows.h"
#include "support/screenshot_view.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"

namespace dolbrix {
namespace {

TEST(FileViewScreenshot, DISABLED_DrawsTheVaultWithFoldersAndAFilter) {
    const QString out = testing::ScreenshotView::target();
    if (out.isEmpty()) {
        GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
    }
    testing::ScreenshotView shot;
    MainInterface& view = shot.view;
    shot.list({{"/anteckningar.txt", 1850},
               {"/dokument/rapport_2026.pdf", 248000},
               {"/dokument/budget.xlsx", 36200},
               {"/bilder/semester/strand.jpg", 2411000},
               {"/bilder/familj.jpg", 1730000},
               {"/arkiv/2025/rapport_2025.pdf", 231000},
               {"/arkiv/2025/deklaration.pdf", 98000},
               {"/dokument/utkast/rapport_2026.docx", 41000},
               {"/rapportmall.dotx", 15300}},
              "2026-12-15 15:30:09");
    view.filter_entry->setFocus();
    QTest::keyClicks(view.filter_entry, QStringLiteral("rapport"));
    ASSERT_EQ(view.file_model->rowCount(), 4);
    testing::click_tick_box(view, 1);
    view.show_status(QStringLiteral("Filer tillagda och sparade!"), QStringLiteral("green"));
    QApplication::processEvents();
    ASSERT_TRUE(view.grab().toImage().save(out));
}

}  // namespace
}  // namespace dolbrix
