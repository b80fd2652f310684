// An opened vault is read back from its file as it is needed: memory holds the index and what was
// added since the last save, never the stored files, and a vault file changed on disk after the
// open is refused by every later extraction and save that would read what changed, leaving the
// destination and the vault file as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/format/pieces.h"
#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"
#include "support/piece_content.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Access = VirtualFileSystemTestAccess;
using pieces::PIECE_SIZE;
using testing::read_file;
using testing::vfs_error_of;

constexpr const char* kPassword = "stored pw";
const char* const kChanged = "Vault file changed on disk since it was opened";

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class StoredVault : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = {{"/small.txt", "hello"},
                  {"/text.txt", testing::as_string(testing::text_bytes(PIECE_SIZE + 300000, 1))},
                  {"/noise.bin", testing::as_string(testing::random_bytes(100000, 2))}};
        testing::make_fast_vault(dir_, kPassword, files_).reset();
        vfs_ = testing::open_vault_file(vault_, kPassword);
    }
    // Where the ciphertext of the piece holding [at, at + size) of the blob begins in the file.
    std::uint64_t file_place_of(std::uint64_t at, std::uint64_t size) const {
        const pieces::Location* piece = Access::file_data(*vfs_).whole_piece(at, size);
        EXPECT_NE(piece, nullptr);
        return piece == nullptr ? 0 : VaultHeader::PAYLOAD_OFFSET + piece->stream_at;
    }
    std::uint64_t offset_of(const std::string& name) const {
        return (*vfs_->get_file_info(name))["offset"].get<std::uint64_t>();
    }
    // Extracts `name` into the output folder and gives its bytes.
    std::string extracted(const std::string& name) const {
        vfs_->extract_file(name, out_ / name.substr(1));
        return read_file(out_ / name.substr(1));
    }

    testing::TempDir dir_;
    fs::path vault_ = dir_ / "test.vault";
    fs::path out_ = dir_ / "out";
    std::vector<testing::StoredFile> files_;
    std::shared_ptr<VirtualFileSystem> vfs_;
};

TEST_F(StoredVault, MemoryHoldsOnlyWhatWasAddedSinceTheLastSave) {
    EXPECT_EQ(Access::file_data(*vfs_).memory_size(), 0u);
    for (const auto& [name, content] : files_) {
        EXPECT_EQ(extracted(name), content) << name;
    }
    vfs_->add_file(dir_.write("added.txt", "added bytes"), "/added.txt");
    EXPECT_EQ(Access::file_data(*vfs_).memory_size(), 11u);
    vfs_->remove_file("/text.txt");
    vfs_->save();
    EXPECT_EQ(Access::file_data(*vfs_).memory_size(), 0u);
    EXPECT_EQ(extracted("/added.txt"), "added bytes");
    EXPECT_EQ(extracted("/noise.bin"), files_[2].second);

    vfs_.reset();
    const auto reopened = testing::open_vault_file(vault_, kPassword);
    EXPECT_EQ(reopened->list_files(),
              (std::vector<std::string>{"/small.txt", "/noise.bin", "/added.txt"}));
    EXPECT_EQ(testing::as_string(Access::blob(*reopened)),
              "hello" + files_[2].second + "added bytes");
}

// The vault file changed in place after the open, its time of change put back so that only the
// bytes can tell: a flipped byte in the second piece of a file, or the file cut short inside it.
TEST_F(StoredVault, AVaultChangedAfterTheOpenIsRefusedAndNothingIsWritten) {
    const struct {
        const char* name;
        bool cut_short;
    } cases[] = {{"a flipped byte", false}, {"cut short", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vfs_.reset();
        fs::remove(vault_);
        SetUp();
        const std::uint64_t second = offset_of("/text.txt") + PIECE_SIZE;
        const std::uint64_t place = file_place_of(second, 300000) + 1000;
        const auto when = fs::last_write_time(vault_);
        if (c.cut_short) {
            fs::resize_file(vault_, place);
        } else {
            std::fstream f(vault_, std::ios::binary | std::ios::in | std::ios::out);
            f.seekg(static_cast<std::streamoff>(place));
            const int byte = f.get();
            f.seekp(static_cast<std::streamoff>(place));
            f.put(static_cast<char>(byte ^ 0x20));
        }
        fs::last_write_time(vault_, when);
        const std::string damaged = read_file(vault_);

        // The file whose piece changed: refused, and nothing of it (not even its first, intact
        // piece) is left at the destination or beside it.
        fs::create_directories(out_);
        EXPECT_EQ(vfs_error_of([&] { vfs_->extract_file("/text.txt", out_ / "text.txt"); }),
                  std::string("Failed to extract file: ") + kChanged);
        EXPECT_TRUE(fs::is_empty(out_));
        // What lies before the change still reads.
        EXPECT_EQ(extracted("/small.txt"), "hello");

        // A save would splice the changed piece in: refused, the vault file as it was, the
        // change still unsaved.
        vfs_->add_file(dir_.write("later.txt", "later"), "/later.txt");
        const std::vector<fs::path> before = entries_of(dir_.path());
        EXPECT_EQ(vfs_error_of([&] { vfs_->save(); }),
                  std::string("Failed to save vault: ") + kChanged);
        EXPECT_EQ(read_file(vault_), damaged);
        EXPECT_TRUE(vfs_->is_dirty());
        EXPECT_EQ(entries_of(dir_.path()), before) << "no temporary file left beside the vault";
        fs::remove_all(out_);
    }
}

}  // namespace
}  // namespace dolbrix
