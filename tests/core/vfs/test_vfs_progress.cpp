// The byte counts that loads, saves, adds and extractions report while they run: a constant
// total per operation, a count that only grows, reached at the end, in several steps.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/piece_content.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::make_fast_vault;
using testing::TempDir;

constexpr const char* PASSWORD = "framsteg i byte";
constexpr std::size_t kHalf = std::size_t{12} << 20;

class VfsProgress : public ::testing::Test {
  protected:
    void SetUp() override {
        // Half text that deflate shrinks, half noise it cannot: both ways of storing a piece.
        SecureBytes content = testing::text_bytes(kHalf, 7);
        const SecureBytes noise = testing::random_bytes(kHalf, 8);
        content.insert(content.end(), noise.begin(), noise.end());
        source = dir.write("sources/mixed.bin", testing::as_string(content));
    }

    ProgressReport recorder() {
        return
            [this](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
    }

    // The reports of one operation: all with the same total, growing, ending at it, in steps.
    std::uint64_t expect_growing_to_the_end() {
        EXPECT_GE(reports.size(), 3U) << "reported in too few steps";
        if (reports.empty()) {
            return 0;
        }
        const std::uint64_t total = reports.front().second;
        std::uint64_t last = 0;
        for (const auto& [done, each_total] : reports) {
            EXPECT_EQ(each_total, total);
            EXPECT_GE(done, last);
            last = done;
        }
        EXPECT_EQ(last, total);
        reports.clear();
        return total;
    }

    TempDir dir;
    fs::path source;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

TEST_F(VfsProgress, EveryLongOperationCountsItsBytesToTheEnd) {
    const std::uint64_t size = 2 * kHalf;
    auto vfs = make_fast_vault(dir, PASSWORD);
    vfs->set_progress(recorder());

    vfs->add_file(source, "/mixed.bin");
    EXPECT_EQ(expect_growing_to_the_end(), size);  // read: the save compresses it

    vfs->save();
    const std::uint64_t saved = expect_growing_to_the_end();
    EXPECT_GT(saved, size);  // the index's text before the file's bytes
    EXPECT_LT(saved, size + 4096);

    vfs->extract_file("/mixed.bin", dir / "out" / "mixed.bin");
    EXPECT_EQ(expect_growing_to_the_end(), size);
    EXPECT_EQ(fs::file_size(dir / "out" / "mixed.bin"), size);

    // Nobody watching: nothing reported.
    vfs->set_progress({});
    vfs->extract_file("/mixed.bin", dir / "out" / "again.bin");
    EXPECT_TRUE(reports.empty());
    vfs->wipe();

    auto container = std::make_unique<VaultContainer>(dir / "test.vault");
    container->open();
    VirtualFileSystem reopened(std::move(container));
    reopened.set_progress(recorder());
    reopened.load(PASSWORD);
    // The sealed payload: the file without header, nonce and tag.
    EXPECT_EQ(expect_growing_to_the_end(), fs::file_size(dir / "test.vault") - 38 - 12 - 16);
    EXPECT_EQ(reopened.get_file_size("/mixed.bin"), size);
}

}  // namespace
}  // namespace dolbrix
