// Where extracted files land below the chosen folder: the folders kept below the deepest one
// the request shares, hostile components refused, and destinations that would land on one
// another numbered.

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

TEST(ExtractionBelow, ALinkOnTheWayOutOfTheFolderIsRefused) {
    testing::TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", out / "x");

    EXPECT_EQ(testing::vfs_error_of(
                  [&] { extraction_below(out, "/a/x/1.txt", "x/1.txt", io::ExistingEntry::keep); }),
              "Unsafe extraction path: " + (out / "x/1.txt").string());

    const VirtualFileSystem::Extraction fine =
        extraction_below(out, "/a/y/2.txt", "y/2.txt", io::ExistingEntry::keep);
    EXPECT_EQ(fine.vault_path, "/a/y/2.txt");
    EXPECT_EQ(fine.extract_path, out / "y/2.txt");
    EXPECT_EQ(fine.existing, io::ExistingEntry::keep);
}

}  // namespace
}  // namespace dolbrix
