// What the owners of an open vault see: the file list, and the wipe that ends a session.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

using Access = VirtualFileSystemTestAccess;
namespace fs = std::filesystem;

std::string shown(const std::optional<FileInfo::Member>& member) {
    if (!member) {
        return "-";
    }
    return (member->is_text ? "text:" : "json:") + member->text;
}

// One line per file, so a mismatch shows the whole entry.
std::string describe(const FileInfo& info) {
    return info.path + " | " + shown(info.size) + " | " + shown(info.modified) + " | " +
           shown(info.mime) + " | " + (info.bytes ? std::to_string(*info.bytes) : "-");
}

struct ListedCase {
    std::string key;
    IndexJson entry;
    std::string expected;
};

TEST(FileList, ListsEveryEntryInIndexOrderWithItsMembersAsStored) {
    testing::TempDir dir;
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::vector<ListedCase> cases = {
        {"/z.txt",
         {{"offset", 0},
          {"size", 3},
          {"created", "c"},
          {"modified", "2026-03-07 09:05:41"},
          {"mime_type", "text/plain"},
          {"extra", true}},
         "/z.txt | json:3 | text:2026-03-07 09:05:41 | text:text/plain | 3"},
        {"not\\normal", {{"size", 0}}, "not\\normal | json:0 | - | - | 0"},
        {"/negative",
         {{"size", -5}, {"modified", 7}, {"mime_type", nullptr}},
         "/negative | json:-5 | json:7 | json:null | -"},
        {"/as-text", {{"size", "12"}}, "/as-text | text:12 | - | - | -"},
        {"/fraction", {{"size", 1.5}}, "/fraction | json:1.5 | - | - | -"},
        {"/largest",
         {{"size", most}},
         "/largest | json:" + std::to_string(most) + " | - | - | " + std::to_string(most)},
        {"/not-an-object", 42, "/not-an-object | - | - | - | -"},
        {"/nested",
         {{"mime_type", {{"a", {1, "b"}}}}},
         R"(/nested | - | - | json:{"a":[1,"b"]} | -)"},
    };
    IndexJson files = IndexJson::object();
    std::vector<std::string> expected;
    for (const ListedCase& c : cases) {
        files[std::string_view(c.key)] = c.entry;
        expected.push_back(c.expected);
    }
    Access::metadata(vfs) = {{"timestamp", 1.5}, {"files", files}};

    std::vector<std::string> listed;
    for (const FileInfo& info : vfs.files()) {
        listed.push_back(describe(info));
    }
    EXPECT_EQ(listed, expected);
    // Listing reads, never mends: the index is as it was.
    EXPECT_EQ(Access::metadata(vfs)["files"], files);
}

TEST(FileList, AModelNeverLoadedListsNothing) {
    testing::TempDir dir;
    const VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    EXPECT_TRUE(vfs.files().empty());
}

std::string text_of(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Wipe, ZeroesTheBlobInPlaceEmptiesTheIndexAndLetsTheVaultGo) {
    testing::TempDir dir;
    const auto vfs = testing::make_fast_vault(dir, "pw", {{"/a.txt", "alpha"}, {"/b.bin", "beta"}});
    const fs::path vault = dir / "test.vault";
    // One file added and not saved: its bytes are held in memory, the others are in the file.
    vfs->add_file(dir.write("c.txt", "gamma"), "/c.txt");
    ASSERT_EQ(text_of(Access::blob(*vfs)), "alphabetagamma");
    const std::vector<ByteView> held = Access::blob_in_memory(*vfs);
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(text_of(held[0]), "gamma");
    ASSERT_NE(Access::file_data(*vfs).file(), nullptr);
    ASSERT_EQ(vfs->files().size(), 3u);
    // While open, the vault is this file system's alone.
    EXPECT_THROW(VaultContainer(vault).open(OpenMode::read_write), VaultInUseError);

    vfs->wipe();

    const std::vector<ByteView> after = Access::blob_in_memory(*vfs);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].data(), held[0].data()) << "the bytes were moved, not overwritten";
    EXPECT_EQ(after[0].size(), 5u);
    EXPECT_TRUE(
        std::all_of(after[0].begin(), after[0].end(), [](std::uint8_t b) { return b == 0; }));
    // Nothing of the vault file is kept, nor the key that reads it.
    EXPECT_EQ(Access::file_data(*vfs).file(), nullptr);
    EXPECT_EQ(Access::metadata(*vfs), IndexJson::object());
    EXPECT_TRUE(vfs->files().empty());
    EXPECT_FALSE(Access::container(*vfs).is_open());
    // The lock went with it, though this object is still held.
    VaultContainer other(vault);
    EXPECT_NO_THROW(other.open(OpenMode::read_write));
    // The vault file itself is untouched.
    other.close();
    const auto reopened = testing::open_vault_file(vault, "pw");
    EXPECT_EQ(reopened->list_files(), (std::vector<std::string>{"/a.txt", "/b.bin"}));
}

}  // namespace
}  // namespace dolbrix
