// The README's picture of the file view: a vault with folders, the filter in use and one row
// ticked, drawn on the offscreen platform in the application's theme. Disabled, so that the test
// suite never writes into the tree; to redraw it, run build/tests/test_file_view_screenshot
// with --gtest_also_run_disabled_tests and DOLBRIX_SCREENSHOT=docs/file-view.png.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include "core/vfs/vfs.h"
#include "support/fake_screen_controller.h"
#include "support/file_view_rows.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

TEST(FileViewScreenshot, DISABLED_DrawsTheVaultWithFoldersAndAFilter) {
    const QString out = qEnvironmentVariable("DOLBRIX_SCREENSHOT");
    if (out.isEmpty()) {
        GTEST_SKIP() << "DOLBRIX_SCREENSHOT names the picture to write";
    }
    theme::apply_application_theme(*qApp);
    testing::TempDir dir;
    testing::FakeScreenController app;
    MainInterface view(nullptr, app);
    view.resize(900, 600);  // the window's size at start
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const struct {
        const char* path;
        std::uint64_t size;
    } stored[] = {{"/anteckningar.txt", 1850},
                  {"/dokument/rapport_2026.pdf", 248000},
                  {"/dokument/budget.xlsx", 36200},
                  {"/bilder/semester/strand.jpg", 2411000},
                  {"/bilder/familj.jpg", 1730000},
                  {"/arkiv/2025/rapport_2025.pdf", 231000},
                  {"/arkiv/2025/deklaration.pdf", 98000},
                  {"/dokument/utkast/rapport_2026.docx", 41000},
                  {"/rapportmall.dotx", 15300}};
    IndexJson files = IndexJson::object();
    for (const auto& s : stored) {
        files[s.path] = IndexJson{{"offset", 0},
                                  {"size", s.size},
                                  {"created", "2026-12-15 15:30:09"},
                                  {"modified", "2026-12-15 15:30:09"},
                                  {"mime_type", "application/octet-stream"}};
    }
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    view.show_files(vfs.files());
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
