// A vault is one AES-GCM seal, which holds at most 64 GiB: a save or an add that could pass it is
// refused before anything is written, with a reason of its own, and leaves the vault file and
// the model as they were. The limit is lowered for the test, so a few KiB stand for 64 GiB.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/seal_limit.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr const char* kPassword = "sigill";
constexpr const char* kTooLarge = "Vault would exceed the largest size one seal holds (64 GiB)";

// The limit lowered for one test.
class SealLimit {
  public:
    explicit SealLimit(std::uint64_t limit) { lower_seal_limit(limit); }
    SealLimit(const SealLimit&) = delete;
    SealLimit& operator=(const SealLimit&) = delete;
    ~SealLimit() { lower_seal_limit(0); }
};

void expect_too_large(const std::function<void()>& step, const std::string& frame) {
    try {
        step();
        ADD_FAILURE() << "the step was not refused";
    } catch (const VfsError& e) {
        EXPECT_EQ(e.what(), frame + kTooLarge);
        EXPECT_EQ(e.reason(), ErrorReason::too_large);
    }
}

TEST(VfsSealLimit, TheRealLimitIsWhatOneGcmSealHolds) {
    EXPECT_EQ(seal_limit(), (std::uint64_t{1} << 36) - 32);
    {
        const SealLimit lowered(4096);
        EXPECT_EQ(seal_limit(), 4096U);
    }
    EXPECT_EQ(seal_limit(), GCM_MAX_PLAINTEXT);
}

// An add is refused before the file is read, and leaves the model as it was; a smaller file
// still goes in.
TEST(VfsSealLimit, AnAddThatCouldPassTheLimitIsRefusedAndChangesNothing) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "alfa"}});
    const fs::path vault = dir / "test.vault";
    const std::string image = read_file(vault);
    const SealLimit lowered(4096);

    const fs::path big = dir.write("sources/big.bin", std::string(5000, 'b'));
    expect_too_large([&] { vfs->add_file(big, "/big.bin"); }, "Failed to add file: ");
    EXPECT_EQ(vfs->list_files(), std::vector<std::string>{"/a.txt"});
    EXPECT_FALSE(vfs->is_dirty());
    EXPECT_EQ(VirtualFileSystemTestAccess::file_data(*vfs).size(), 4U);
    EXPECT_EQ(read_file(vault), image);

    vfs->add_file(dir.write("sources/small.txt", std::string(1000, 's')), "/small.txt");
    vfs->save();
    EXPECT_EQ(testing::peek_vault_file(vault, kPassword)->list_files().size(), 2U);
}

// A save counts the index too, which an add leaves to it: refused, the vault file stays as it
// was and the change stays unsaved, to be saved once the limit allows it.
TEST(VfsSealLimit, ASaveThatCouldPassTheLimitIsRefusedBeforeItWrites) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "alfa"}});
    const fs::path vault = dir / "test.vault";
    const std::string image = read_file(vault);
    vfs->add_file(dir.write("sources/b.bin", std::string(2000, 'b')), "/b.bin");
    {
        // Room for the new file's bytes as stored blocks and the stream's frame, not the index.
        const SealLimit lowered(2004 + 5 + 8 + 5 + 16);
        expect_too_large([&] { vfs->save(); }, "Failed to save vault: ");
        expect_too_large([&] { vfs->save(kPassword); }, "Failed to save vault: ");
        expect_too_large([&] { vfs->change_password(kPassword, "nytt"); },
                         "Failed to change password: ");
        EXPECT_EQ(read_file(vault), image);
        EXPECT_TRUE(vfs->is_dirty());
        EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/a.txt", "/b.bin"}));
    }
    vfs->save();
    EXPECT_EQ(testing::peek_vault_file(vault, kPassword)->list_files().size(), 2U);
}

// Pieces still in the vault file count as the deflated bytes they are, not as their length: a
// vault of 200 KiB that compresses to little takes an add and a save under a limit of 4 KiB,
// while a file that could pass the limit is still refused.
TEST(VfsSealLimit, PiecesInTheFileCountTheirDeflatedLength) {
    testing::TempDir dir;
    testing::make_fast_vault(
        dir, kPassword,
        {{"/a.txt", std::string(100 << 10, 'a')}, {"/b.txt", std::string(100 << 10, 'b')}});
    const fs::path vault = dir / "test.vault";
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_write);
    VirtualFileSystem vfs(std::move(container));
    vfs.load(kPassword);
    ASSERT_TRUE(VirtualFileSystemTestAccess::blob_in_memory(vfs).empty());
    const SealLimit lowered(4096);

    vfs.add_file(dir.write("sources/c.txt", "charlie"), "/c.txt");
    vfs.save();
    EXPECT_LE(fs::file_size(vault), 4096U);

    const std::string image = read_file(vault);
    const fs::path big = dir.write("sources/big.bin", std::string(5000, 'x'));
    expect_too_large([&] { vfs.add_file(big, "/big.bin"); }, "Failed to add file: ");
    EXPECT_EQ(vfs.list_files().size(), 3U);
    EXPECT_FALSE(vfs.is_dirty());
    EXPECT_EQ(read_file(vault), image);
}

}  // namespace
}  // namespace dolbrix
