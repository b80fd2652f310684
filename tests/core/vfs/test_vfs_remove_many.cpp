// Removing many files at once must leave exactly what removing them one at a time leaves: the
// same entries with the same offsets, the same blob, the same failure, and the same dirty flag.
// Also: look-ups through the name index after many additions and removals.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

using testing::TempDir;
using testing::vfs_error_of;

IndexJson entry(std::uint64_t offset, std::uint64_t size) {
    IndexJson e = IndexJson::object();
    e["offset"] = offset;
    e["size"] = size;
    e["created"] = "2026-01-02 03:04:05";
    e["modified"] = "2026-01-02 03:04:05";
    e["mime_type"] = "text/plain";
    e["note"] = "kept";  // a member of no meaning here survives as it is
    return e;
}

struct Stored {
    std::string key;
    IndexJson entry;
};

// A model over an index given member by member (keys as they stand) and a blob.
std::unique_ptr<VirtualFileSystem> model(const TempDir& dir, const std::vector<Stored>& index,
                                         const std::string& blob) {
    auto vfs =
        std::make_unique<VirtualFileSystem>(std::make_unique<VaultContainer>(dir / "unused.vault"));
    IndexJson metadata = VirtualFileSystem::create_empty();
    metadata["timestamp"] = 1.5;
    for (const Stored& stored : index) {
        metadata["files"][std::string_view(stored.key)] = stored.entry;
    }
    VirtualFileSystemTestAccess::metadata(*vfs) = metadata;
    VirtualFileSystemTestAccess::file_data(*vfs) =
        StoredBlob(SecureBytes(blob.begin(), blob.end()));
    return vfs;
}

// What a model holds, for comparing two of them.
struct State {
    std::string index;
    std::string blob;
    bool dirty = false;
    std::string error;
};

State state_of(const VirtualFileSystem& vfs, std::string error) {
    const SecureBytes blob = VirtualFileSystemTestAccess::blob(vfs);
    return {std::string(VirtualFileSystemTestAccess::metadata(vfs).dump()),
            std::string(blob.begin(), blob.end()), vfs.is_dirty(), std::move(error)};
}

// A sound vault: files of 4, 0, 2, 5 and 1 bytes in the order added, and two keys that are not
// in normal form ("x.txt" beside "/x.txt", which names like x.txt find).
std::vector<Stored> sound_index() {
    return {{"/a", entry(0, 4)},     {"/empty", entry(4, 0)}, {"/b", entry(4, 2)},
            {"x.txt", entry(6, 3)},  {"/c", entry(9, 5)},     {"/x.txt", entry(14, 2)},
            {"/d/e f", entry(16, 1)}};
}
const std::string kSoundBlob = "AAAABBxxxCCCCCyyD";

struct Case {
    const char* what;
    std::vector<Stored> index;
    std::string blob;
    std::vector<std::string> names;
};

std::vector<Case> cases() {
    std::vector<Case> all = {
        {"the first", sound_index(), kSoundBlob, {"/a"}},
        {"the last", sound_index(), kSoundBlob, {"/d/e f"}},
        {"one in the middle", sound_index(), kSoundBlob, {"/c"}},
        {"every other", sound_index(), kSoundBlob, {"/a", "/b", "/c", "/d/e f"}},
        {"all, backwards",
         sound_index(),
         kSoundBlob,
         {"/d/e f", "/x.txt", "/c", "/b", "/empty", "/a"}},
        {"the empty file", sound_index(), kSoundBlob, {"/empty"}},
        {"the file sharing its offset with an empty one", sound_index(), kSoundBlob, {"/b"}},
        {"names out of normal form", sound_index(), kSoundBlob, {"b", "\\c\\", "d\\e f"}},
        {"a name that finds the normal key, not the odd one",
         sound_index(),
         kSoundBlob,
         {"x.txt", "/a"}},
        {"a repeated name", sound_index(), kSoundBlob, {"/a", "/c", "a"}},
        {"a missing name in the middle", sound_index(), kSoundBlob, {"/a", "/nope", "/c"}},
        {"a missing name first", sound_index(), kSoundBlob, {"/nope", "/a"}},
        {"no name", sound_index(), kSoundBlob, {}},
        {"files not in the blob's order",
         {{"/late", entry(3, 2)}, {"/early", entry(0, 3)}, {"/last", entry(5, 1)}},
         "eeeLLl",
         {"/early"}},
        {"bytes that belong to no file",
         {{"/a", entry(1, 2)}, {"/b", entry(5, 1)}, {"/c", entry(7, 1)}},
         "-aa--b-c--",
         {"/a", "/c"}},
        // Indexes that no removal here could have left: one removal at a time decides.
        {"overlapping ranges",
         {{"/a", entry(0, 4)}, {"/b", entry(2, 4)}, {"/c", entry(6, 2)}},
         "AAAABBCC",
         {"/a", "/c"}},
        {"an empty file inside another's bytes",
         {{"/a", entry(0, 4)}, {"/in", entry(2, 0)}, {"/c", entry(4, 2)}},
         "AAAACC",
         {"/a"}},
        {"a range past the blob's end",
         {{"/a", entry(0, 2)}, {"/long", entry(2, 50)}},
         "AABB",
         {"/a", "/long"}},
        {"an offset that is not a number",
         {{"/a", entry(0, 2)}, {"/bad", IndexJson{{"offset", "two"}, {"size", 1}}}},
         "AAB",
         {"/a"}},
        {"a size that is not a number among others removed",
         {{"/a", entry(0, 2)},
          {"/bad", IndexJson{{"offset", 2}, {"size", -1}}},
          {"/c", entry(3, 1)}},
         "AABC",
         {"/c", "/bad"}},
    };
    return all;
}

TEST(VfsRemoveMany, LeavesWhatRemovingOneAtATimeLeaves) {
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        auto at_once = model(dir, c.index, c.blob);
        const std::string error_at_once = vfs_error_of([&] { at_once->remove_files(c.names); });

        auto one_by_one = model(dir, c.index, c.blob);
        std::string error_one_by_one = "<no error>";
        for (const std::string& name : c.names) {
            error_one_by_one = vfs_error_of([&] { one_by_one->remove_file(name); });
            if (error_one_by_one != "<no error>") {
                break;
            }
        }
        const State expected = state_of(*one_by_one, error_one_by_one);
        const State got = state_of(*at_once, error_at_once);
        EXPECT_EQ(got.error, expected.error);
        EXPECT_EQ(got.index, expected.index);
        EXPECT_EQ(got.blob, expected.blob);
        EXPECT_EQ(got.dirty, expected.dirty);
    }
}

// Fixed expectations for the sound vault, so that the comparison above does not rest on
// remove_file alone.
TEST(VfsRemoveMany, CutsTheBytesAndMovesTheOffsetsOfTheRest) {
    TempDir dir;
    auto vfs = model(dir, sound_index(), kSoundBlob);
    vfs->remove_files({"/b", "x.txt", "/a"});
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/empty", "x.txt", "/c", "/d/e f"}));
    const SecureBytes blob = VirtualFileSystemTestAccess::blob(*vfs);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "xxxCCCCCD");
    const std::vector<std::pair<std::string, std::uint64_t>> offsets = {
        {"/empty", 0}, {"/c", 3}, {"/d/e f", 8}};
    for (const auto& [key, offset] : offsets) {
        EXPECT_EQ((*vfs->get_file_info(key))["offset"], offset) << key;
    }
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs)["files"]["x.txt"]["offset"], 0);
    EXPECT_EQ((*vfs->get_file_info("/c"))["note"], "kept");
    EXPECT_TRUE(vfs->is_dirty());
}

using VfsLookups = testing::MemoryVaultTest;

// Enough additions to move the index's members to larger buffers several times, removals in
// between, and a name added again after its removal: every look-up finds its own bytes.
TEST_F(VfsLookups, FindEveryFileThroughAdditionsAndRemovals) {
    std::vector<std::string> kept;
    for (int i = 0; i < 150; ++i) {
        const std::string key = "/f/" + std::to_string(i);
        add(key, "content " + std::to_string(i));
        kept.push_back(key);
    }
    std::vector<std::string> doomed;
    for (int i = 0; i < 150; i += 3) {
        doomed.push_back("/f/" + std::to_string(i));
    }
    vfs.remove_files(doomed);
    vfs.remove_file("/f/1");
    add("/f/0", "back again");
    for (int i = 0; i < 150; ++i) {
        const std::string key = "/f/" + std::to_string(i);
        const bool removed = (i % 3 == 0 && i != 0) || i == 1;
        EXPECT_EQ(vfs.file_exists(key), !removed) << key;
        EXPECT_EQ(stored(key), removed  ? "<missing>"
                               : i == 0 ? "back again"
                                        : "content " + std::to_string(i))
            << key;
    }
    EXPECT_EQ(vfs.list_files().back(), "/f/0");
    EXPECT_EQ(vfs_error_of([&] { add("f\\2", "again"); }), "File already exists in vault: /f/2");
    EXPECT_TRUE(vfs.audit().empty());
}

// Keys of a loaded index that normalize alike: a look-up finds the key equal to the normalized
// name and never another one, before and after the index around them changed.
TEST(VfsLookupsOfOddKeys, FindOnlyTheNormalizedKey) {
    TempDir dir;
    auto vfs = model(dir,
                     {{"a.txt", entry(0, 1)},
                      {"/a.txt/", entry(1, 1)},
                      {"\\a.txt", entry(2, 1)},
                      {"/a.txt", entry(3, 1)},
                      {"/b", entry(4, 1)}},
                     "12345");
    EXPECT_EQ((*vfs->get_file_info("a.txt"))["offset"], 3);
    EXPECT_EQ(vfs->get_file_size("\\a.txt\\"), 1u);
    EXPECT_TRUE(vfs->file_exists("//a.txt/"));

    vfs->remove_files({"a.txt"});
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"a.txt", "/a.txt/", "\\a.txt", "/b"}));
    EXPECT_FALSE(vfs->file_exists("a.txt"));
    EXPECT_EQ(vfs->get_file_info("\\a.txt"), std::nullopt);
    EXPECT_EQ((*vfs->get_file_info("b"))["offset"], 3);
    EXPECT_EQ(vfs_error_of([&] {
                  vfs->remove_files({"/b", "a.txt"});
              }),
              "File not found in vault: /a.txt");
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"a.txt", "/a.txt/", "\\a.txt"}));
}

}  // namespace
}  // namespace dolbrix
