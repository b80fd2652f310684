/*
 * Shows a themed main window and fills it from a file index built in memory. The constructor makes
 * the window visible; list() then writes the index straight into a new file system object and
 * hands its files to the view.
 */
#include "support/screenshot_view.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "support/vfs_access.h"
#include "ui/gui/theme.h"

namespace dolbrix::testing {

QString ScreenshotView::target() {
    return qEnvironmentVariable("DOLBRIX_SCREENSHOT");
}

ScreenshotView::ScreenshotView() {
    theme::apply_application_theme(*qApp);
    view.resize(900, 600);  // the window's size at start
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
}

void ScreenshotView::list(const std::vector<ListedFile>& files, const char* when) {
    IndexJson index = IndexJson::object();
    for (const ListedFile& f : files) {
        // Every offset can be 0, because no file content is stored or read here.
        index[f.path] = IndexJson{{"offset", 0},
                                  {"size", f.size},
                                  {"created", when},
                                  {"modified", when},
                                  {"mime_type", "application/octet-stream"}};
    }
    // The container gets a path in the temporary folder, but nothing here opens or creates it.
    vfs_ =
        std::make_unique<VirtualFileSystem>(std::make_unique<VaultContainer>(dir / "unused.vault"));
    VirtualFileSystemTestAccess::metadata(*vfs_) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(index)}};
    view.show_files(vfs_->files());
}

}  // namespace dolbrix::testing
