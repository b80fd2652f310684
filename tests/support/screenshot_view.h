#pragma once
// The README's pictures of the file view: a window in the application's theme, at its size at
// start, listing made-up files. The pictures are drawn on request only (DOLBRIX_SCREENSHOT
// names the file to write), so that the test suite never writes into the tree.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/fake_screen_controller.h"
#include "support/temp_dir.h"
#include "ui/gui/main_interface.h"

namespace dolbrix::testing {

struct ListedFile {
    const char* path;
    std::uint64_t size;
};

class ScreenshotView {
  public:
    // The picture's file as DOLBRIX_SCREENSHOT names it; empty when it is not set.
    static QString target();

    // Themes the application, shows the view and waits until it is on screen.
    ScreenshotView();
    // Lists `files` as a vault's index would, each stored and changed at `when`.
    void list(const std::vector<ListedFile>& files, const char* when);

    TempDir dir;
    FakeScreenController controller;
    MainInterface view{nullptr, controller};

  private:
    std::unique_ptr<VirtualFileSystem> vfs_;
};

}  // namespace dolbrix::testing
