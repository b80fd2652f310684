// The vault paths that adding files builds: the deepest folder holding every chosen file, and
// each file's path below it, against real folders.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/vfs/vault_paths.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> vault_paths_of(const std::vector<fs::path>& files) {
    const auto base = find_common_base(files);
    std::vector<std::string> out;
    for (const auto& file : files) {
        out.push_back(vault_path_for(file, base));
    }
    return out;
}

class VaultPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The real location, so that the paths given are already in resolved form.
        root = fs::canonical(dir.path());
        for (const char* name :
             {"home/u/docs/a.txt", "home/u/docs/b.txt", "home/u/docs/c.txt", "home/u/pics/b.png"}) {
            dir.write(name, name);
        }
    }
    TempDir dir;
    fs::path root;
};

TEST_F(VaultPathsTest, TableOfBasesAndVaultPaths) {
    struct Case {
        std::vector<std::string> files;  // below the temporary folder
        std::string base;                // below the temporary folder
        std::vector<std::string> vault_paths;
    };
    const std::vector<Case> cases = {
        {{"home/u/docs/a.txt"}, "home/u/docs", {"/a.txt"}},
        {{"home/u/docs/a.txt", "home/u/docs/b.txt"}, "home/u/docs", {"/a.txt", "/b.txt"}},
        {{"home/u/docs/a.txt", "home/u/docs/b.txt", "home/u/docs/c.txt"},
         "home/u/docs",
         {"/a.txt", "/b.txt", "/c.txt"}},
        {{"home/u/docs/a.txt", "home/u/pics/b.png"}, "home/u", {"/docs/a.txt", "/pics/b.png"}},
        {{"home/u/pics/b.png", "home/u/docs/a.txt"}, "home/u", {"/pics/b.png", "/docs/a.txt"}},
        {{"home/u/docs/a.txt", "home/u/docs/b.txt", "home/u/pics/b.png"},
         "home/u",
         {"/docs/a.txt", "/docs/b.txt", "/pics/b.png"}},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> files;
        for (const auto& f : c.files) {
            files.push_back(root / f);
        }
        SCOPED_TRACE(c.files.front() + " and " + std::to_string(c.files.size() - 1) + " more");
        EXPECT_EQ(find_common_base(files), std::optional<fs::path>(root / c.base));
        EXPECT_EQ(vault_paths_of(files), c.vault_paths);
    }
}

TEST_F(VaultPathsTest, WhereAFileLandsDoesNotDependOnHowManyWereChosenWithIt) {
    // More files of one folder than the folder has levels above it: each still lands at
    // "/" + its name, and none of the user's folder names reaches the vault.
    const fs::path folder = root / "home/u/docs";
    const auto levels = static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
    std::vector<fs::path> files;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < levels + 2; ++i) {
        const std::string number = std::to_string(i);
        files.push_back(fs::canonical(dir.write("home/u/docs/f" + number, "x")));
        expected.push_back("/f" + number);
        SCOPED_TRACE(std::to_string(files.size()) + " files");
        EXPECT_EQ(find_common_base(files), std::optional<fs::path>(folder));
        EXPECT_EQ(vault_paths_of(files), expected);
    }
}

TEST_F(VaultPathsTest, FilesWhoseOnlyCommonFolderIsTheRootKeepTheirWholePath) {
    // Needs a folder that can be made directly below "/", beside the temporary folder's tree.
    std::string pattern = "/dolbrix-data-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "cannot create a folder directly below /";
    }
    const fs::path data = pattern;
    std::ofstream(data / "a") << "a";
    const std::vector<fs::path> files = {data / "a", root / "home/u/docs/a.txt"};
    const auto base = find_common_base(files);
    const auto paths = vault_paths_of(files);
    std::error_code ec;
    fs::remove_all(data, ec);
    if (*root.begin() != "/" || *std::next(root.begin()) == *std::next(data.begin())) {
        GTEST_SKIP() << "the temporary folder shares its top folder with " << data;
    }
    EXPECT_EQ(base, std::optional<fs::path>("/"));
    EXPECT_EQ(paths, (std::vector<std::string>{data.string() + "/a",
                                               (root / "home/u/docs/a.txt").string()}));
}

TEST_F(VaultPathsTest, PathsAreResolvedForTheBaseButTakenAsGivenForTheVaultPath) {
    fs::create_directory_symlink(root / "home/u/docs", root / "link");
    // Resolved, both lie in home/u/docs, the base; the given paths (through the link) do not
    // lie under it as written, so each is stored under its name.
    const std::vector<fs::path> via_link = {root / "link/a.txt", root / "link/b.txt"};
    EXPECT_EQ(find_common_base(via_link), std::optional<fs::path>(root / "home/u/docs"));
    EXPECT_EQ(vault_paths_of(via_link), (std::vector<std::string>{"/a.txt", "/b.txt"}));
    const std::vector<fs::path> mixed = {root / "link/a.txt", root / "home/u/pics/b.png"};
    EXPECT_EQ(find_common_base(mixed), std::optional<fs::path>(root / "home/u"));
    EXPECT_EQ(vault_paths_of(mixed), (std::vector<std::string>{"/a.txt", "/pics/b.png"}));

    // ".." is removed for the base; the given path, still holding "..", does not lie under it.
    const std::vector<fs::path> with_dots = {root / "home/u/pics/../docs/a.txt"};
    EXPECT_EQ(find_common_base(with_dots), std::optional<fs::path>(root / "home/u/docs"));
    EXPECT_EQ(vault_paths_of(with_dots), (std::vector<std::string>{"/a.txt"}));
}

TEST_F(VaultPathsTest, AFileThatIsALinkIsResolvedOnItsOwnAmongFilesOfItsFolder) {
    // Files of one folder share its resolution; a link among them leads elsewhere, and a path
    // ending in ".." or "." names a folder, not a file in the one before it.
    fs::create_symlink(root / "home/u/pics/b.png", root / "home/u/docs/link.png");
    const fs::path docs = root / "home/u/docs";
    struct Case {
        std::vector<fs::path> files;
        fs::path base;
    };
    const std::vector<Case> cases = {
        {{docs / "a.txt", docs / "link.png"}, root / "home/u"},
        {{docs / "link.png", docs / "a.txt"}, root / "home/u"},
        {{docs / "a.txt", docs / "b.txt", docs / "c.txt"}, docs},
        {{docs / "a.txt", docs / ".."}, root / "home/u"},
        {{docs / "a.txt", docs / "."}, docs},
    };
    for (const auto& [files, base] : cases) {
        EXPECT_EQ(find_common_base(files), std::optional<fs::path>(base)) << files.back();
    }
    // Past a folder's first few files, whether a name is a link is read from its listing.
    std::vector<fs::path> many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(dir.write("many/f" + std::to_string(i), "x"));
    }
    EXPECT_EQ(find_common_base(many), std::optional<fs::path>(root / "many"));
    fs::create_symlink(root / "home/u/pics/b.png", root / "many/link.png");
    many.push_back(root / "many/link.png");
    EXPECT_EQ(find_common_base(many), std::optional<fs::path>(root));
}

TEST_F(VaultPathsTest, RelativePathsAreResolvedAgainstTheWorkingFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(root / "home/u");
    const std::vector<fs::path> files = {"docs/a.txt", "pics/b.png"};
    const auto base = find_common_base(files);
    const auto paths = vault_paths_of(files);
    fs::current_path(before);
    EXPECT_EQ(base, std::optional<fs::path>(root / "home/u"));
    // Relative paths keep their folders below the base, as absolute ones do.
    EXPECT_EQ(paths, (std::vector<std::string>{"/docs/a.txt", "/pics/b.png"}));
}

TEST(VaultPathsLexical, MissingPathsResolveAsFarAsTheyGo) {
    EXPECT_EQ(find_common_base({}), std::nullopt);
    EXPECT_EQ(vault_paths_of({}), std::vector<std::string>{});
    const std::vector<fs::path> missing = {"/dolbrix-missing-x/docs/a.txt",
                                           "/dolbrix-missing-x/docs/b.txt"};
    EXPECT_EQ(find_common_base(missing), std::optional<fs::path>("/dolbrix-missing-x/docs"));
    EXPECT_EQ(vault_paths_of(missing), (std::vector<std::string>{"/a.txt", "/b.txt"}));
    const std::vector<fs::path> two_folders = {"/dolbrix-missing-x/docs/a.txt",
                                               "/dolbrix-missing-x/pics/b.png"};
    EXPECT_EQ(find_common_base(two_folders), std::optional<fs::path>("/dolbrix-missing-x"));
    EXPECT_EQ(vault_paths_of(two_folders),
              (std::vector<std::string>{"/docs/a.txt", "/pics/b.png"}));
}

TEST(VaultPathsLexical, LiesUnderComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* base;
        bool under;
    };
    const Case cases[] = {
        {"/a/b", "/a", true},  {"/a/b", "/", true},    {"/ab/c", "/a", false},
        {"/a", "/a/b", false}, {"/a/./b", "/a", true}, {"/a//b", "/a/", true},
        {"a/b", "/a", false},  {"/A/b", "/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lies_under(c.path, c.base), c.under) << c.path << " under " << c.base;
    }
}

}  // namespace
}  // namespace dolbrix
