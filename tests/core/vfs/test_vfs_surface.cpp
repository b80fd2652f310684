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

TEST(Wipe, ZeroesTheBlobInPlaceEmptiesTheIndexAndLetsTheVaultGo) {
    testing::TempDir dir;
    const auto vfs = testing::make_fast_vault(dir, "pw", {{"/a.txt", "alpha"}, {"/b.bin", "beta"}});
    const fs::path vault = dir / "test.vault";
    const SecureBytes& blob = Access::file_data(*vfs);
    const std::uint8_t* const where = blob.data();
    ASSERT_EQ(blob.size(), 9u);
    ASSERT_EQ(vfs->files().size(), 2u);
    // While open, the vault is this file system's alone.
    EXPECT_THROW(VaultContainer(vault).open(OpenMode::read_write), VaultInUseError);

    vfs->wipe();

    EXPECT_EQ(blob.data(), where) << "the bytes were moved, not overwritten";
    EXPECT_EQ(blob.size(), 9u);
    EXPECT_TRUE(std::all_of(blob.begin(), blob.end(), [](std::uint8_t b) { return b == 0; }));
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
