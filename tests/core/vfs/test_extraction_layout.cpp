// Where extracted files land below the chosen folder: the folders kept below the deepest one
// the request shares, hostile components refused, destinations that would land on one another
// numbered, and no link below the chosen folder entered, checked before or met by the write.

#include "core/vfs/extraction_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(ExtractionLayout, TableOfRequestsAndDestinations) {
    struct Case {
        Paths vault_paths;
        ExtractionRoot root;
        Paths destinations;
    };
    const auto shared = ExtractionRoot::shared_folder;
    const auto whole = ExtractionRoot::vault_root;
    const std::vector<Case> cases = {
        {{"/a/b/c.txt"}, shared, {"c.txt"}},
        {{"/a/x.txt", "/a/y.txt"}, shared, {"x.txt", "y.txt"}},
        {{"/x.txt", "/y.txt"}, shared, {"x.txt", "y.txt"}},
        {{"/x.txt", "/a/y.txt"}, shared, {"x.txt", "a/y.txt"}},
        {{"/a/x/1.txt", "/a/y/2.txt"}, shared, {"x/1.txt", "y/2.txt"}},
        {{"/a/b.txt", "/a/c/d.txt"}, shared, {"b.txt", "c/d.txt"}},
        {{"/a/c/d.txt", "/a/b.txt"}, shared, {"c/d.txt", "b.txt"}},
        {{"/r/s/t/u/1", "/r/s/v/2", "/r/s/t/3"}, shared, {"t/u/1", "v/2", "t/3"}},
        // Folders are compared by name, never by a common prefix of their text.
        {{"/ab/x", "/a/y"}, shared, {"ab/x", "a/y"}},
        {{"/a/b", "/a/b/c"}, shared, {"b", "b/c"}},
        // Normalized as the engine looks them up.
        {{"a\\b.txt", "//a/c/d.txt/"}, shared, {"b.txt", "c/d.txt"}},
        // Only the kept components are checked: a ".." above them is dropped unread.
        {{"/../up/x.txt"}, shared, {"x.txt"}},
        {{"/a/x.txt", "/a/x.txt"}, shared, {"x.txt", "x.txt"}},
        {{"/2023/IMG_0001.jpg", "/2024/IMG_0001.jpg"},
         whole,
         {"2023/IMG_0001.jpg", "2024/IMG_0001.jpg"}},
        {{"/docs/a.txt"}, whole, {"docs/a.txt"}},
        {{}, shared, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.vault_paths));
        EXPECT_EQ(extraction_layout(c.vault_paths, c.root), c.destinations);
    }
}

TEST(ExtractionLayout, KeptComponentsThatAreNoFileNameAreRefused) {
    struct Case {
        Paths vault_paths;
        ExtractionRoot root;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {{"/a/../x.txt", "/a/y.txt"}, ExtractionRoot::shared_folder, "/a/../x.txt"},
        {{"/a/y.txt", "/../x.txt"}, ExtractionRoot::shared_folder, "/../x.txt"},
        {{"/../x.txt"}, ExtractionRoot::vault_root, "/../x.txt"},
        {{"/.."}, ExtractionRoot::shared_folder, "/.."},
        {{"/a/./x", "/b"}, ExtractionRoot::shared_folder, "/a/./x"},
        {{"/a//x", "/b"}, ExtractionRoot::shared_folder, "/a//x"},
        {{"/ok", ""}, ExtractionRoot::shared_folder, ""},
        {{"/ok", "///"}, ExtractionRoot::shared_folder, "///"},
        {{"/" + std::string(256, 'n') + "/x", "/y"},
         ExtractionRoot::shared_folder,
         "/" + std::string(256, 'n') + "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.vault_paths));
        EXPECT_EQ(testing::vfs_error_of([&] { extraction_layout(c.vault_paths, c.root); }),
                  "Unsafe extraction path: " + c.refused);
    }
}

TEST(DistinctDestinations, TableOfClashesAndTheirNumbers) {
    struct Case {
        Paths destinations;
        std::set<std::string> on_disk;
        Paths distinct;
    };
    const std::vector<Case> cases = {
        {{"x.txt", "y.txt"}, {}, {"x.txt", "y.txt"}},
        {{"a/x.txt", "b/x.txt"}, {}, {"a/x.txt", "b/x.txt"}},
        {{"x.txt", "x.txt", "x.txt"}, {}, {"x.txt", "x (2).txt", "x (3).txt"}},
        {{"a/x.txt", "a/x.txt"}, {}, {"a/x.txt", "a/x (2).txt"}},
        // A file cannot be a folder another destination needs, whichever comes first.
        {{"b", "b/c"}, {}, {"b (2)", "b/c"}},
        {{"b/c", "b"}, {}, {"b/c", "b (2)"}},
        {{"d/b", "d/b/c/e"}, {}, {"d/b (2)", "d/b/c/e"}},
        // A numbered name skips what the request names and what the folder holds.
        {{"b (2)", "b", "b/c"}, {}, {"b (2)", "b (3)", "b/c"}},
        {{"x.txt", "x.txt"}, {"x (2).txt"}, {"x.txt", "x (3).txt"}},
        {{"a/x.txt", "a/x.txt"}, {"x (2).txt"}, {"a/x.txt", "a/x (2).txt"}},
        // The first of a name keeps it even when the folder holds it: the caller asks then.
        {{"x.txt"}, {"x.txt"}, {"x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.destinations));
        EXPECT_EQ(distinct_destinations(
                      c.destinations,
                      [&](const std::string& relative) { return c.on_disk.count(relative) > 0; }),
                  c.distinct);
    }
}

TEST(ExtractionBelow, ALinkAmongTheFoldersBelowTheChosenOneIsRefused) {
    testing::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out / "inside");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", out / "x");
    fs::create_directory_symlink(out / "inside", out / "in");  // one that stays inside as well
    fs::create_directories(out / "deep");
    fs::create_directory_symlink(dir / "nowhere", out / "deep/dangling");

    for (const std::string relative : {"x/1.txt", "in/1.txt", "deep/dangling/more/1.txt"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(testing::vfs_error_of([&] {
                      extraction_below(out, "/a/1.txt", relative, io::ExistingEntry::keep);
                  }),
                  "Unsafe extraction path: " + (out / relative).string());
    }

    // The folders still missing are the write's own; the chosen folder goes with it.
    const VirtualFileSystem::Extraction fine =
        extraction_below(out, "/a/y/2.txt", "deep/y/z/2.txt", io::ExistingEntry::keep);
    EXPECT_EQ(fine.vault_path, "/a/y/2.txt");
    EXPECT_EQ(fine.extract_path, out / "deep/y/z/2.txt");
    EXPECT_EQ(fine.existing, io::ExistingEntry::keep);
    EXPECT_EQ(fine.within, out);
}

class ExtractionWithin : public testing::MemoryVaultTest {};

// The write itself, whatever was checked before it: a link found below the chosen folder fails
// that file, the files before it stay in place, and nothing lands where the link leads.
TEST_F(ExtractionWithin, ALinkBelowTheChosenFolderFailsTheWriteWithoutAnyCheckBefore) {
    const fs::path out = dir / "out";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    add("/a.txt", "first");
    add("/photos/b.jpg", "bild");
    fs::create_directory_symlink(elsewhere, out / "photos");

    const std::vector<VirtualFileSystem::Extraction> files = {
        {"/a.txt", out / "a.txt", io::ExistingEntry::replace, out},
        {"/photos/b.jpg", out / "photos/b.jpg", io::ExistingEntry::replace, out}};
    EXPECT_EQ(
        testing::vfs_error_of([&] { vfs.extract_files(files); })
            .rfind("Failed to extract file: cannot open folder " + (out / "photos").string() + ": ",
                   0),
        0u);
    EXPECT_EQ(testing::read_file(out / "a.txt"), "first");
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Without a chosen folder the link is the caller's own, as for extract_file.
    vfs.extract_file("/photos/b.jpg", out / "photos/b.jpg");
    EXPECT_EQ(testing::read_file(elsewhere / "b.jpg"), "bild");
}

}  // namespace
}  // namespace dolbrix
