// What a killed save of a vault can leave (a temporary file named after the vault, in the instant
// between its link and its rename, or all along where the folder cannot make unnamed files) is
// removed as soon as a writer holds the vault again (the window's open, a writing command), not
// only at the next save; a reader leaves it, and nothing that merely resembles one is touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

#include "core/format/container.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kPassword = "leftover-lösen";

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(VaultLeftovers, AWritingOpenRemovesAKilledSavesFileAndAReaderLeavesIt) {
    TempDir tmp;
    const fs::path dir = tmp / "vaults";
    fs::create_directories(dir);
    const fs::path vault = dir / "my.vault";
    testing::create_fast_vault_file(vault, kPassword);
    const std::set<std::string> before = names_in(dir);
    const std::string leftover = ".my.vault.tmp-Ab3dE9";
    tmp.write("vaults/" + leftover, "half a vault");
    // Resembling ones: another vault's, a link and a folder of the very name pattern.
    tmp.write("vaults/.other.vault.tmp-Ab3dE9", "another vault's");
    tmp.write("outside.txt", "outside");
    fs::create_symlink(tmp / "outside.txt", dir / ".my.vault.tmp-LINKED");
    fs::create_directory(dir / ".my.vault.tmp-FOLDER");
    std::set<std::string> kept = before;
    kept.insert({".other.vault.tmp-Ab3dE9", ".my.vault.tmp-LINKED", ".my.vault.tmp-FOLDER"});
    if (::geteuid() == 0) {
        tmp.write("vaults/.my.vault.tmp-NOTOUR", "another user's");
        ASSERT_EQ(::chown((dir / ".my.vault.tmp-NOTOUR").c_str(), 65534, 65534), 0);
        kept.insert(".my.vault.tmp-NOTOUR");
    }
    {
        VaultContainer reader(vault);
        reader.open(OpenMode::read_only);
        EXPECT_EQ(names_in(dir).count(leftover), 1U) << "a reader removed a writer's file";
    }
    {
        VaultContainer writer(vault);
        writer.open(OpenMode::read_write);
        EXPECT_EQ(names_in(dir), kept);
    }
    EXPECT_EQ(read_file(tmp / "outside.txt"), "outside");
    EXPECT_EQ(read_file(dir / ".other.vault.tmp-Ab3dE9"), "another vault's");
    EXPECT_TRUE(testing::vault_opens_with(vault, kPassword));
}

}  // namespace
}  // namespace dolbrix
