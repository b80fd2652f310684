// Adding a file over a stored one of the same name: the new bytes take its place, the other
// files keep theirs, and a failure leaves the old file as it was.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

using testing::vfs_error_of;
using Existing = VirtualFileSystem::ExistingFile;

class VfsReplace : public testing::MemoryVaultTest {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        add("/a.txt", "aaaa");
        add("/dir/b.txt", "bbbbbbbb");
        add("/c.txt", "cc");
        VirtualFileSystemTestAccess::mark_clean(vfs);
    }
};

TEST_F(VfsReplace, TheNewBytesTakeThePlaceOfTheOldAndTheOthersStay) {
    vfs.add_file(source("b.txt", "new b"), "dir/b.txt", Existing::replace);

    EXPECT_EQ(vfs.list_files(), (std::vector<std::string>{"/a.txt", "/c.txt", "/dir/b.txt"}));
    EXPECT_EQ(stored("/dir/b.txt"), "new b");
    EXPECT_EQ(stored("/a.txt"), "aaaa");
    EXPECT_EQ(stored("/c.txt"), "cc");
    // The old bytes are gone from the blob, not left behind unreferenced.
    EXPECT_EQ(blob(), "aaaaccnew b");
    EXPECT_TRUE(vfs.is_dirty());
    EXPECT_EQ(vfs.audit(), std::vector<std::string>{});

    // The name index follows: the name is found once, and a refusing add still refuses it.
    EXPECT_EQ(vfs.get_file_count(), 3u);
    EXPECT_EQ(vfs_error_of([&] { vfs.add_file(source("b.txt", "x"), "/dir/b.txt"); }),
              "File already exists in vault: /dir/b.txt");
}

TEST_F(VfsReplace, ANameNotStoredYetIsAddedAsUsual) {
    vfs.add_file(source("d.txt", "dd"), "/d.txt", Existing::replace);
    EXPECT_EQ(stored("/d.txt"), "dd");
    EXPECT_EQ(vfs.get_file_count(), 4u);
}

TEST_F(VfsReplace, AFailedReadLeavesTheOldFileAndTheCleanState) {
    const std::string before = blob();
    EXPECT_NE(
        vfs_error_of([&] { vfs.add_file(dir / "no-such-file", "/dir/b.txt", Existing::replace); }),
        "<no error>");
    EXPECT_EQ(blob(), before);
    EXPECT_EQ(stored("/dir/b.txt"), "bbbbbbbb");
    EXPECT_FALSE(vfs.is_dirty());
}

TEST_F(VfsReplace, AnOldEntryThatCannotBeCutOutKeepsItsPlaceAndTheNewOneGoes) {
    // A crafted index: another entry starts inside the old file's bytes, so cutting them out
    // would leave it pointing at the wrong ones.
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/inside"] = {{"offset", 5}, {"size", 1}};
    VirtualFileSystemTestAccess::mark_clean(vfs);
    const std::string before = blob();

    const std::string error = vfs_error_of(
        [&] { vfs.add_file(source("b.txt", "new b"), "/dir/b.txt", Existing::replace); });
    EXPECT_EQ(error.rfind("Failed to add file: ", 0), 0u) << error;

    EXPECT_EQ(blob(), before);
    EXPECT_EQ(stored("/dir/b.txt"), "bbbbbbbb");
    EXPECT_EQ(vfs.list_files(),
              (std::vector<std::string>{"/a.txt", "/dir/b.txt", "/c.txt", "/inside"}));
    EXPECT_FALSE(vfs.is_dirty());
    // The model still works: the name index found its way back.
    vfs.add_file(source("e.txt", "e"), "/e.txt");
    EXPECT_EQ(stored("/e.txt"), "e");
}

TEST(VfsReplaceSaved, TheSaveWritesTheNewFileAndOnlyIt) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, "lösen", {{"/rapport.txt", "gammal"}, {"/x", "x"}});
    vfs->add_file(dir.write("ny/rapport.txt", "ny version"), "/rapport.txt", Existing::replace);
    vfs->save();

    const auto on_disk = testing::peek_vault_file(dir / "test.vault", "lösen");
    EXPECT_EQ(on_disk->list_files(), (std::vector<std::string>{"/x", "/rapport.txt"}));
    EXPECT_EQ(on_disk->get_file_size("/rapport.txt"), 10u);
    EXPECT_EQ(on_disk->blob_size(), 11u);
    EXPECT_EQ(on_disk->audit(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dolbrix
