// The folders below the one the user chose are entered without following a link, existing or
// made by the write, at the very moment the write enters them: a folder swapped for a link to an
// outside folder just then fails the write, and nothing lands anywhere.

#include "core/io/extract_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/memory/secure_buffer.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using io::ExistingEntry;
using testing::read_file;
using testing::TempDir;

ByteView bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Swaps the folder `target` for a link to `outside` the first time the write is about to enter
// it while it exists (at once for a folder that was there, after mkdir for one the write makes).
class SwapWhenEntered {
  public:
    SwapWhenEntered(fs::path target, fs::path outside)
        : target_(std::move(target)), outside_(std::move(outside)) {
        io::set_entering_folder_hook([this](const fs::path& folder) {
            if (swapped_ || folder.lexically_normal() != target_.lexically_normal() ||
                !fs::is_directory(fs::symlink_status(target_))) {
                return;
            }
            fs::rename(target_, fs::path(target_.native() + ".aside"));
            fs::create_directory_symlink(outside_, target_);
            swapped_ = true;
        });
    }
    ~SwapWhenEntered() { io::set_entering_folder_hook({}); }
    SwapWhenEntered(const SwapWhenEntered&) = delete;
    SwapWhenEntered& operator=(const SwapWhenEntered&) = delete;
    bool swapped() const { return swapped_; }

  private:
    fs::path target_;
    fs::path outside_;
    bool swapped_ = false;
};

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

class ExtractWriteLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(out);
        fs::create_directories(outside);
    }
    TempDir dir;
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
};

TEST_F(ExtractWriteLinks, AFolderSwappedForALinkAsItIsEnteredFailsTheWrite) {
    struct Case {
        const char* what;
        fs::path within;    // the chosen folder, as the caller passes it
        fs::path existing;  // made before the write, below `out`
        fs::path folder;    // where the file goes, below `out`
        fs::path swapped;   // the folder swapped for a link, below `out`
    };
    const std::vector<Case> cases = {
        {"a folder that was there", out, "photos", "photos", "photos"},
        {"a folder the write makes", out, "", "new", "new"},
        {"a folder made below one that was there", out, "photos", "photos/2024", "photos/2024"},
        {"one that was there, above one the write makes", out, "photos", "photos/2024", "photos"},
        // Without a chosen folder only the folders the write makes are its own.
        {"a folder made with no chosen folder", fs::path(), "", "new", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        if (!c.existing.empty()) {
            fs::create_directories(out / c.existing);
        }
        const fs::path folder = out / c.folder;
        // The outside folder holds the same folders, so a write that followed the link would land.
        fs::remove_all(outside);
        fs::create_directories(outside / "2024");
        std::string error;
        {
            SwapWhenEntered swap(out / c.swapped, outside);
            error = error_of([&] {
                io::write_extracted_file(folder, "a.jpg", bytes_of("bild"), ExistingEntry::replace,
                                         {}, c.within);
            });
            EXPECT_TRUE(swap.swapped());
        }
        EXPECT_EQ(error.rfind("cannot open folder " + (out / c.swapped).string() + ": ", 0), 0u)
            << error;
        EXPECT_FALSE(fs::exists(outside / "a.jpg"));
        EXPECT_FALSE(fs::exists(outside / "2024/a.jpg"));
        EXPECT_TRUE(fs::is_empty(outside / "2024"));
        EXPECT_FALSE(fs::exists(fs::path((out / c.swapped).native() + ".aside") / "a.jpg"));
    }
}

TEST_F(ExtractWriteLinks, OnlyTheChosenFolderItselfMayBeALink) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "chosen");
    io::write_extracted_file(dir / "chosen/sub", "a.txt", bytes_of("in"), ExistingEntry::replace,
                             {}, dir / "chosen");
    EXPECT_EQ(read_file(dir / "real/sub/a.txt"), "in");

    // A link below it, even one that stays inside, is never entered.
    fs::create_directories(out / "kept");
    fs::create_directory_symlink(out / "kept", out / "inner");
    EXPECT_EQ(error_of([&] {
                  io::write_extracted_file(out / "inner", "a.txt", bytes_of("x"),
                                           ExistingEntry::replace, {}, out);
              }).rfind("cannot open folder " + (out / "inner").string() + ": ", 0),
              0u);
    EXPECT_TRUE(fs::is_empty(out / "kept"));
}

TEST_F(ExtractWriteLinks, AFolderNotPlainlyBelowTheChosenOneIsRefused) {
    const std::vector<fs::path> folders = {dir / "elsewhere", out / ".." / "outside",
                                           out / "." / "x", dir.path()};
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(error_of([&] {
                      io::write_extracted_file(folder, "a.txt", bytes_of("x"),
                                               ExistingEntry::replace, {}, out);
                  }),
                  "Unsafe extraction path: " + folder.string());
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_empty(out));
    // A trailing "/" on the chosen folder is no other folder.
    io::write_extracted_file(out / "x", "a.txt", bytes_of("x"), ExistingEntry::replace, {},
                             out.native() + "/");
    EXPECT_EQ(read_file(out / "x/a.txt"), "x");
}

}  // namespace
}  // namespace dolbrix
