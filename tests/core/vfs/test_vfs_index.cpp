// The index in memory: vault paths, offsets after additions and removals, queries, the directory
// tree, and indexes that did not come from this program.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/packed_entry.h"
#include "support/vfs_memory.h"

namespace dolbrix {

namespace {

using testing::MemoryVaultTest;
using testing::vfs_error_of;

TEST(VaultPath, NormalizesSlashesAndKeepsEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"docs\\report.pdf", "/docs/report.pdf"},
        {"/photos/summer/beach.jpg/", "/photos/summer/beach.jpg"},
        {"///notes.txt", "/notes.txt"},
        {"\\dir/sub\\file.txt", "/dir/sub/file.txt"},
        {"a//b.txt", "/a//b.txt"},
        {"./a/../b.txt", "/./a/../b.txt"},
        {"/", ""},
        {"///", ""},
        {"\\", ""},
        {"", ""},
        {"\\\\/x\\/\\", "/x"},
        {" Mixed Case /x ", "/ Mixed Case /x "},
        {"..", "/.."},
        {"/åäö/ü.txt", "/åäö/ü.txt"},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(VirtualFileSystemTestAccess::normalize(given), expected) << "given " << given;
    }
}

TEST(VaultMetadata, CreateEmptyHoldsTheTimeNowAndNoFiles) {
    // Taken before the call, so that the stored time can be checked against a window: up to one
    // second earlier for rounding or a small clock step, up to 60 seconds later for a slow run.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const IndexJson metadata = VirtualFileSystem::create_empty();
    ASSERT_TRUE(metadata.is_object());
    ASSERT_EQ(metadata.size(), 2u);
    // The first member is checked by iteration because the index keeps its members in the order
    // they were inserted.
    EXPECT_EQ(metadata.begin().key(), "timestamp");
    // Checked before the value is read as a double, since that read would also accept an integer.
    ASSERT_TRUE(metadata["timestamp"].is_number_float());
    EXPECT_GE(metadata["timestamp"].get<double>(), before - 1.0);
    EXPECT_LE(metadata["timestamp"].get<double>(), before + 60.0);
    EXPECT_EQ(metadata["files"], IndexJson::object());
}

using VfsOffsets = MemoryVaultTest;

TEST_F(VfsOffsets, FilesLieInTheBlobInTheOrderAdded) {
    add("/docs/a.txt", "AAAAA");
    add("b.bin", "BBB");
    add("\\c.txt", "");
    add("/d", "DD");

    EXPECT_EQ(blob(), "AAAAABBBDD");
    // The order is that of the additions, not the alphabet, and each key is listed in its
    // normalized form.
    EXPECT_EQ(vfs.list_files(),
              (std::vector<std::string>{"/docs/a.txt", "/b.bin", "/c.txt", "/d"}));
    EXPECT_EQ(offset_of("/docs/a.txt"), 0u);
    EXPECT_EQ(offset_of("/b.bin"), 5u);
    // A zero-size entry sits at the blob's length when it was added and takes no bytes.
    EXPECT_EQ(offset_of("/c.txt"), 8u);
    // /d starts at 8 as well, because the empty /c.txt before it did not move the end of the blob.
    EXPECT_EQ(offset_of("/d"), 8u);
    EXPECT_EQ(vfs.get_file_count(), 4u);
    // The sum of the sizes, 5 + 3 + 0 + 2, which equals the blob's length as long as no ranges
    // overlap or leave gaps.
    EXPECT_EQ(vfs.get_total_size(), 10u);
    EXPECT_EQ(vfs.get_file_size("b.bin"), 3u);
    // A missing file gives no value here, unlike removal and extraction, which report an error.
    EXPECT_EQ(vfs.get_file_size("/missing"), std::nullopt);
    EXPECT_TRUE(vfs.is_dirty());
}

// Removing five bytes at offset 0 moves /two from 5 to 0 and /three from 8 to 3. The blob and the
// offsets must change together, or the later files would read the wrong bytes.
TEST_F(VfsOffsets, RemovingTheFirstOfThreeShiftsTheOthersDown) {
    add("/one", "11111");
    add("/two", "222");
    add("/three", "3333333");
    EXPECT_EQ(vfs.get_file_info("/two")->at("offset"), 5);

    vfs.remove_file("one");

    EXPECT_EQ(blob(), "2223333333");
    EXPECT_EQ(vfs.list_files(), (std::vector<std::string>{"/two", "/three"}));
    EXPECT_EQ(offset_of("/two"), 0u);
    EXPECT_EQ(offset_of("/three"), 3u);
    // Reads the files back through their new offsets, which shows that index and blob still agree.
    EXPECT_EQ(stored("/two"), "222");
    EXPECT_EQ(stored("/three"), "3333333");
    EXPECT_TRUE(vfs.is_dirty());
}

// The removed size is 0, so /b, which shares offset 3 with the empty file, stays where it is.
TEST_F(VfsOffsets, RemovingAZeroSizeFileChangesNoBytesAndNoOffset) {
    add("/a", "AAA");
    add("/empty", "");
    add("/b", "BB");

    vfs.remove_file("/empty");

    EXPECT_EQ(blob(), "AAABB");
    EXPECT_EQ(offset_of("/a"), 0u);
    EXPECT_EQ(offset_of("/b"), 3u);
    EXPECT_EQ(vfs.list_files(), (std::vector<std::string>{"/a", "/b"}));
}

// Only offsets beyond that of the removed file move down. /c goes from 5 to 3, while /empty stays
// at 3; taking the two bytes off it as well would give 1, in the middle of /a.
TEST_F(VfsOffsets, ZeroSizeEntryAtTheRemovedOffsetKeepsIt) {
    add("/a", "AAA");
    add("/empty", "");  // offset 3, the same as /b
    add("/b", "BB");
    add("/c", "C");

    vfs.remove_file("/b");

    EXPECT_EQ(blob(), "AAAC");
    EXPECT_EQ(offset_of("/empty"), 3u);
    EXPECT_EQ(offset_of("/c"), 3u);
    EXPECT_EQ(stored("/c"), "C");
}

// Nothing lies after the removed file in either step, so no offset has to move, and the last
// removal leaves an empty blob and a total of 0.
TEST_F(VfsOffsets, RemovingTheLastFileShortensTheBlob) {
    add("/a", "AAA");
    add("/b", "BB");
    vfs.remove_file("/b");
    EXPECT_EQ(blob(), "AAA");
    vfs.remove_file("/a");
    EXPECT_EQ(blob(), "");
    EXPECT_EQ(vfs.get_file_count(), 0u);
    EXPECT_EQ(vfs.get_total_size(), 0u);
}

using VfsKeys = MemoryVaultTest;

TEST_F(VfsKeys, KeysCompareExactlyAfterNormalization) {
    add("/docs/a.txt", "first");
    // Index and blob are both kept for comparison, since a refused duplicate must neither alter
    // the old entry nor leave its bytes at the end of the blob.
    const IndexJson before = VirtualFileSystemTestAccess::metadata(vfs);
    const std::string blob_before = blob();

    const auto again = source("a.txt", "second");
    // The path differs from the stored one only in its slashes, so it becomes the same key, and
    // the message shows that normalized key.
    EXPECT_EQ(vfs_error_of([&] { vfs.add_file(again, "docs\\a.txt"); }),
              "File already exists in vault: /docs/a.txt");
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs), before);
    EXPECT_EQ(blob(), blob_before);

    // A capital letter makes another key, so both files exist side by side.
    vfs.add_file(again, "/Docs/a.txt");
    EXPECT_EQ(stored("/Docs/a.txt"), "second");
    EXPECT_TRUE(vfs.file_exists("\\Docs\\a.txt/"));
    EXPECT_FALSE(vfs.file_exists("/docs/A.txt"));
}

TEST_F(VfsKeys, OnlySlashesNameTheEmptyKey) {
    // Adding refuses it (it could never be extracted), but an older vault may hold it.
    VirtualFileSystemTestAccess::metadata(vfs)["files"][""] = {{"offset", 0}, {"size", 4}};
    // The blob is set directly to the four bytes that the entry's size promises.
    VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(SecureBytes{'r', 'o', 'o', 't'});
    EXPECT_EQ(vfs.list_files(), std::vector<std::string>{""});
    EXPECT_TRUE(vfs.file_exists("/"));
    EXPECT_TRUE(vfs.file_exists(""));
    // A single backslash, a slash and the empty string all become the empty key, so each of them
    // reaches this entry.
    EXPECT_EQ(stored("\\"), "root");
    vfs.remove_file("/");
    EXPECT_EQ(vfs.get_file_count(), 0u);
}

// The message shows the key that was searched for and not the path as typed: dir\b/ is reported as
// /dir/b.
TEST_F(VfsKeys, MissingKeysAreReportedNormalized) {
    add("/a", "x");
    EXPECT_EQ(vfs_error_of([&] { vfs.remove_file("dir\\b/"); }), "File not found in vault: /dir/b");
    EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("b", dir / "out" / "b"); }),
              "File not found in vault: /b");
    EXPECT_EQ(vfs.get_file_info("b"), std::nullopt);
}

// A path is normalized before the search but stored keys are not, so asking for "plain.txt" looks
// for "/plain.txt" and misses. Such entries still count and are listed, but no operation by path
// can reach them.
TEST_F(VfsKeys, LoadedKeysOutOfNormalFormAreListedButNotFound) {
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["plain.txt"] = {{"offset", 0}, {"size", 1}};
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["\\back\\slash.txt"] = {{"offset", 1},
                                                                                {"size", 1}};
    VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(SecureBytes{'p', 'b'});

    EXPECT_EQ(vfs.list_files(), (std::vector<std::string>{"plain.txt", "\\back\\slash.txt"}));
    for (const std::string key : {"plain.txt", "\\back\\slash.txt"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(vfs.file_exists(key));
        EXPECT_EQ(vfs.get_file_info(key), std::nullopt);
        EXPECT_EQ(vfs.get_file_size(key), std::nullopt);
        EXPECT_EQ(vfs_error_of([&] { vfs.remove_file(key); }).rfind("File not found in vault: ", 0),
                  0u);
        EXPECT_EQ(vfs_error_of([&] {
                      vfs.extract_file(key, dir / "out.txt");
                  }).rfind("File not found in vault: ", 0),
                  0u);
    }
    EXPECT_EQ(vfs.get_file_count(), 2u);
    // The entries were put in behind the class's back, so the flag is still clear, and the failed
    // operations must leave it so.
    EXPECT_FALSE(vfs.is_dirty());
}

using VfsTree = MemoryVaultTest;

// Each part of a path becomes a level in the tree, and a folder stands where its first file came
// in the index, so "docs" precedes "c.txt". The leaves equal what get_file_info returns.
TEST_F(VfsTree, NestsFoldersAndCopiesEntries) {
    add("/docs/a.txt", "a");
    add("/c.txt", "cc");
    add("/docs/sub/b.txt", "b");

    const IndexJson tree = vfs.get_directory_tree();

    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.begin().key(), "docs");
    EXPECT_EQ(tree["docs"]["a.txt"], *vfs.get_file_info("/docs/a.txt"));
    EXPECT_EQ(tree["docs"]["sub"]["b.txt"], *vfs.get_file_info("/docs/sub/b.txt"));
    EXPECT_EQ(tree["c.txt"], *vfs.get_file_info("/c.txt"));
}

// The file keeps the name "a" and the folder becomes "a/". That name cannot clash with another
// part of a path, as the parts are split at slashes and never contain one.
TEST_F(VfsTree, NameThatIsBothFileAndFolderKeepsBothAndAltersNoEntry) {
    add("/a", "file");
    add("/a/b", "inside");
    // A copy, so that building the tree can be shown to leave the stored entries alone.
    const IndexJson files_before = VirtualFileSystemTestAccess::metadata(vfs)["files"];

    const IndexJson tree = vfs.get_directory_tree();

    // The stored entry is unpacked before it is compared, because the tree gives entries in their
    // unpacked form.
    EXPECT_EQ(tree["a"], codec::unpack_entry(files_before["/a"]));
    EXPECT_EQ(tree["a/"]["b"], codec::unpack_entry(files_before["/a/b"]));
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs)["files"], files_before);
    EXPECT_EQ(tree.size(), 2u);
}

// The empty key gives an entry under an empty name at the top, and the doubled slash in /a//b
// gives a folder with an empty name between "a" and "b".
TEST_F(VfsTree, OddKeysStillGiveATree) {
    add("a//b", "ab");
    VirtualFileSystemTestAccess::metadata(vfs)["files"][""] = {
        {"offset", 0}, {"size", 2}};  // as an older vault may hold it
    const IndexJson tree = vfs.get_directory_tree();
    EXPECT_EQ(tree[""], *vfs.get_file_info(""));
    EXPECT_EQ(tree["a"][""]["b"], *vfs.get_file_info("/a//b"));
}

// Indexes read from a vault file are not checked; each operation that reads an entry must fail
// with its own clear message and leave the model as it was.
using VfsHostileIndex = MemoryVaultTest;

// `detail` is the end of the expected message, and the test below also searches it for "size" to
// choose which checks to run. Rewording a detail can therefore switch checks on or off.
struct HostileEntry {
    const char* what;
    IndexJson entry;
    const char* detail;
};

std::vector<HostileEntry> hostile_entries() {
    // Apart from the array, each entry has one bad or missing member and a sound other one, so the
    // message can name only that member. Nothing is converted: the text "0" and the value true are
    // refused just like a fraction. The value 1e30 lies above 2^64, which is about 1.8e19.
    return {
        {"not an object", IndexJson::array({0, 1}), "not an object"},
        {"no offset", {{"size", 1}}, "'offset' is missing"},
        {"no size", {{"offset", 0}}, "'size' is missing"},
        {"text offset", {{"offset", "0"}, {"size", 1}}, "'offset' is not an integer of 0 or more"},
        {"negative offset",
         {{"offset", -1}, {"size", 1}},
         "'offset' is not an integer of 0 or more"},
        {"negative size", {{"offset", 0}, {"size", -5}}, "'size' is not an integer of 0 or more"},
        {"fraction", {{"offset", 0}, {"size", 1.5}}, "'size' is not an integer of 0 or more"},
        {"beyond 2^64", {{"offset", 0}, {"size", 1e30}}, "'size' is not an integer of 0 or more"},
        {"bool", {{"offset", true}, {"size", 1}}, "'offset' is not an integer of 0 or more"},
        {"null", {{"offset", nullptr}, {"size", 1}}, "'offset' is not an integer of 0 or more"},
    };
}

TEST_F(VfsHostileIndex, BadEntriesFailEveryOperationThatReadsThem) {
    for (const HostileEntry& c : hostile_entries()) {
        SCOPED_TRACE(c.what);
        // Index and blob are built anew for each case, so that no bad entry carries over into the
        // next.
        VirtualFileSystemTestAccess::metadata(vfs) = VirtualFileSystem::create_empty();
        VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(SecureBytes{'o', 'k'});
        VirtualFileSystemTestAccess::metadata(vfs)["files"]["/ok"] = {{"offset", 0}, {"size", 2}};
        VirtualFileSystemTestAccess::metadata(vfs)["files"]["/bad"] = c.entry;
        const IndexJson before = VirtualFileSystemTestAccess::metadata(vfs);
        const std::string detail = std::string("file entry /bad: ") + c.detail;

        EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("/bad", dir / "out" / "bad"); }),
                  "Failed to extract file: " + detail);
        EXPECT_EQ(vfs_error_of([&] { vfs.remove_file("/bad"); }),
                  "Failed to remove file: " + detail);
        // Removing a sound file walks every entry, so the bad one stops it too, before any
        // change.
        if (std::string(c.detail).find("size") == std::string::npos) {
            // Done only for entries with a bad offset or no object at all; a bad size in another
            // entry is left out of this check.
            EXPECT_EQ(vfs_error_of([&] { vfs.remove_file("/ok"); }),
                      "Failed to remove file: " + detail);
        }
        // The comparison comes after all the failed operations, so a change made by any of them
        // would be seen.
        EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs), before);
        EXPECT_EQ(blob(), "ok");
        EXPECT_FALSE(vfs.is_dirty());
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "bad"));

        // Queries that only pass the entry on still work.
        EXPECT_EQ(vfs.get_file_info("/bad"), c.entry);
        EXPECT_EQ(vfs.list_files(), (std::vector<std::string>{"/ok", "/bad"}));
        EXPECT_EQ(vfs.get_directory_tree()["bad"], c.entry);
        if (std::string(c.detail).find("size") != std::string::npos ||
            std::string(c.detail) == "not an object") {
            // These two queries are about sizes, so they are expected to fail for a bad size or
            // for an entry that is no object, but not for a bad offset. The total also covers /ok,
            // yet one bad entry is enough to make it fail.
            EXPECT_EQ(vfs_error_of([&] { vfs.get_file_size("/bad"); }),
                      "Invalid file entry: " + detail);
            EXPECT_EQ(vfs_error_of([&] { vfs.get_total_size(); }), "Invalid file entry: " + detail);
        }
    }
}

// The bytes inside the blob are written, and the extraction fails, saying how many were missing.
TEST_F(VfsHostileIndex, RangesPastTheBlobGiveOnlyTheBytesInside) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::string max = std::to_string(kMax);
    VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(SecureBytes{'a', 'b', 'c', 'd'});
    struct Case {
        IndexJson entry;
        std::string written;
        std::string held_of;  // "N of its M"
    };
    // The blob holds four bytes, so an entry at 2 with size 100 yields the last two. The largest
    // values are there for overflow: 1 + kMax wraps round to 0 in 64 bits, so an end worked out as
    // offset plus size would seem to lie before the start.
    const std::vector<Case> cases = {
        {{{"offset", 2}, {"size", 100}}, "cd", "2 of its 100"},
        {{{"offset", 4}, {"size", 1}}, "", "0 of its 1"},
        {{{"offset", 1000}, {"size", 5}}, "", "0 of its 5"},
        {{{"offset", kMax}, {"size", kMax}}, "", "0 of its " + max},
        {{{"offset", 1}, {"size", kMax}}, "bcd", "3 of its " + max},
    };
    for (const auto& [entry, expected, held_of] : cases) {
        SCOPED_TRACE(entry.dump());
        VirtualFileSystemTestAccess::metadata(vfs)["files"]["/f"] = entry;
        // Each round writes to the same path, so a case that expects no bytes also shows that the
        // earlier content is gone.
        const auto out = dir / "out" / "f";
        EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("/f", out); }),
                  "Failed to extract file: /f: the vault holds " + held_of + " bytes");
        EXPECT_EQ(testing::read_file(out), expected);
    }
}

// Unlike extraction, removal does not fail when the range is too long: of the 100 bytes claimed
// from offset 2 on, the two that exist are cut and the entry goes.
TEST_F(VfsHostileIndex, RemovingARangePastTheBlobCutsOnlyWhatIsThere) {
    VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(SecureBytes{'a', 'b', 'c', 'd'});
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/keep"] = {{"offset", 0}, {"size", 2}};
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/long"] = {{"offset", 2}, {"size", 100}};
    vfs.remove_file("/long");
    EXPECT_EQ(blob(), "ab");
    EXPECT_EQ(vfs.list_files(), std::vector<std::string>{"/keep"});
}

// Removing the five bytes of /big would move /inside from 3 to -2, so the removal is refused
// before the index or the blob has changed.
TEST_F(VfsHostileIndex, OverlapThatWouldMakeAnOffsetNegativeIsRefused) {
    VirtualFileSystemTestAccess::file_data(vfs) =
        StoredBlob(SecureBytes{'a', 'b', 'c', 'd', 'e', 'f'});
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/big"] = {{"offset", 0}, {"size", 5}};
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/inside"] = {{"offset", 3}, {"size", 3}};
    const IndexJson before = VirtualFileSystemTestAccess::metadata(vfs);
    EXPECT_EQ(vfs_error_of([&] { vfs.remove_file("/big"); }),
              "Failed to remove file: file entry /inside: 'offset' lies inside /big");
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs), before);
    EXPECT_EQ(blob(), "abcdef");
}

// The largest 64-bit number is accepted as the size of one file, but adding 1 gives 2^64, which
// would wrap round to a total of 0.
TEST_F(VfsHostileIndex, TotalSizeThatOverflowsIsAnError) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/a"] = {{"offset", 0}, {"size", kMax}};
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/b"] = {{"offset", 0}, {"size", 1}};
    EXPECT_EQ(vfs.get_file_size("/a"), kMax);
    EXPECT_EQ(vfs_error_of([&] { vfs.get_total_size(); }),
              "Invalid file entry: the sizes add up beyond 2^64 bytes");
}

}  // namespace
}  // namespace dolbrix
