// A power cut at any moment of a save leaves a vault that opens with exactly the old or exactly
// the new content, and once the save has returned, the new one.
//
// A save is recorded through the file-writing seam, then replayed call by call on the disk model
// of power_cut_model.h; at each point every state a power cut may leave is built in a folder of
// its own and opened with the password, as the next session would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "power_cut_check.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::Content;
using testing::FileEvent;
using testing::FolderModel;
using testing::FolderState;
using testing::noise;
using testing::read_file;

constexpr const char* kPassword = "ström-avbrott";
constexpr const char* kVault = testing::kPowerCutVault;
constexpr mode_t kVaultMode = testing::kPowerCutVaultMode;

// "old", "new", "other content" or "no readable vault: <why>".
std::string outcome_of(const testing::Opened& opened, const Content& old_content,
                       const Content& new_content) {
    if (!opened.ok) {
        return "no readable vault: " + opened.error;
    }
    return opened.files == old_content   ? "old"
           : opened.files == new_content ? "new"
                                         : "other content";
}

// Run with the new file made unnamed (as wherever the folder allows) and with the named
// temporary file of a folder that does not.
class PowerCutSave : public ::testing::TestWithParam<bool> {};

TEST_P(PowerCutSave, EveryStateOpensWithTheOldOrTheNewContentAndTheNewOneOnceItReturned) {
    const bool unnamed = GetParam();
    const Content old_content = {{"/keep.txt", noise(9000, 1)}, {"/old.bin", noise(6000, 2)}};
    const Content new_content = {{"/keep.txt", old_content.at("/keep.txt")},
                                 {"/new.bin", noise(20000, 3)}};

    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(
        dir, kPassword,
        {{"/keep.txt", old_content.at("/keep.txt")}, {"/old.bin", old_content.at("/old.bin")}});
    const fs::path vault = dir / kVault;
    fs::permissions(vault, static_cast<fs::perms>(kVaultMode));
    FolderModel model(FolderState{{kVault, {read_file(vault), kVaultMode}}});

    vfs->remove_file("/old.bin");
    vfs->add_file(dir.write("sources/new.bin", new_content.at("/new.bin")), "/new.bin");
    auto ops = std::make_shared<testing::RecordingFileOps>();
    ops->unnamed = unnamed;
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs), ops);
    vfs->save(kPassword);
    vfs.reset();  // releases the lock; the states are opened in folders of their own

    const std::vector<FileEvent>& log = ops->events;
    std::size_t rename_at = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == FileEvent::Kind::Rename) {
            rename_at = i;
        }
    }
    auto calls = testing::count_calls(log);
    // The log is a whole save of a vault of several pages.
    ASSERT_EQ(calls[FileEvent::Kind::Create], unnamed ? 0 : 1);
    ASSERT_EQ(calls[FileEvent::Kind::CreateUnnamed], unnamed ? 1 : 0);
    ASSERT_EQ(calls[FileEvent::Kind::Link], unnamed ? 1 : 0);
    ASSERT_GE(calls[FileEvent::Kind::Write], 1);
    ASSERT_EQ(calls[FileEvent::Kind::Rename], 1);
    ASSERT_GT(fs::file_size(vault), 6 * FolderModel::kPage);

    // Until the rename is made, the vault's name cannot show anything new; once the save has
    // returned, it must show the new content whatever happens.
    const auto replayed = testing::replay_power_cuts(
        model, log,
        [&](const FolderState& state) {
            return outcome_of(testing::open_state(state, kPassword), old_content, new_content);
        },
        [&](std::size_t point, const std::string& outcome) {
            return (outcome == "old" && point != log.size()) ||
                   (outcome == "new" && point > rename_at);
        });
    // The model itself: without a power cut it ends with the vault the real save left.
    EXPECT_EQ(model.current(), (FolderState{{kVault, {read_file(vault), kVaultMode}}}));
    // Both outcomes occur, so the check above saw real choices.
    auto held = replayed.held;
    EXPECT_GT(held["old"], 0);
    EXPECT_GT(held["new"], 0);
    std::cout << "power cut: " << log.size() << " calls, " << replayed.states << " states checked ("
              << replayed.distinct << " distinct folders opened): " << held["old"] << " old, "
              << held["new"] << " new, " << replayed.states - held["old"] - held["new"]
              << " neither\n";
    ::testing::Test::RecordProperty("states", static_cast<int>(replayed.states));
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCutSave, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unnamed" : "NamedTemporary";
                         });

// A password change replaces the vault the same way: at every moment a power cut leaves the vault
// that opens with the old password or the one that opens with the new password, both holding the
// same files, and once the change has returned only the new one.
TEST(PowerCut, EveryStateOfAPasswordChangeOpensWithTheOldOrTheNewPassword) {
    constexpr const char* kNewPassword = "nytt ström-lösen";
    const Content content = {{"/keep.txt", noise(9000, 4)}, {"/more.bin", noise(14000, 5)}};

    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(
        dir, kPassword,
        {{"/keep.txt", content.at("/keep.txt")}, {"/more.bin", content.at("/more.bin")}});
    const fs::path vault = dir / kVault;
    fs::permissions(vault, static_cast<fs::perms>(kVaultMode));
    FolderModel model(FolderState{{kVault, {read_file(vault), kVaultMode}}});

    auto ops = std::make_shared<testing::RecordingFileOps>();
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs), ops);
    vfs->change_password(kPassword, kNewPassword);
    vfs.reset();

    const std::vector<FileEvent>& log = ops->events;
    std::size_t rename_at = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == FileEvent::Kind::Rename) {
            rename_at = i;
        }
    }
    ASSERT_LT(rename_at, log.size());

    // Which password opens a folder's vault, and with what.
    const auto replayed = testing::replay_power_cuts(
        model, log,
        [&](const FolderState& state) -> std::string {
            const testing::Opened with_old = testing::open_state(state, kPassword);
            if (with_old.ok) {
                return with_old.files == content ? "old" : "other content";
            }
            const testing::Opened with_new = testing::open_state(state, kNewPassword);
            if (with_new.ok) {
                return with_new.files == content ? "new" : "other content";
            }
            return "neither";
        },
        [&](std::size_t point, const std::string& outcome) {
            return (outcome == "old" && point != log.size()) ||
                   (outcome == "new" && point > rename_at);
        });
    auto held = replayed.held;
    EXPECT_GT(held["old"], 0);
    EXPECT_GT(held["new"], 0);
}

}  // namespace
}  // namespace dolbrix
