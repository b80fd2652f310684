// A power cut at any moment of a change of a format-2 vault leaves a vault that opens as it was
// committed last or as the change commits it, and once the change has returned, as the change
// left it: appends (files added, files removed), a password change that rewrites one key slot,
// and the rewrites through the crash-safe replace (compaction, the re-key, the upgrade of a
// format-1 vault).
//
// The calls are recorded through the file-writing seam and replayed on the disk model of
// power_cut_model.h, which also follows the writes in place an append makes into the open vault.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "power_cut_check.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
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

constexpr const char* kPassword = "ström-avbrott 2";
constexpr const char* kNewPassword = "nytt ström-lösen 2";
constexpr const char* kVault = testing::kPowerCutVault;
constexpr mode_t kVaultMode = testing::kPowerCutVaultMode;

// The model itself, on a file changed in place: a cut of its length and a write past it are each
// kept or lost (the write below or from a page boundary on) until fdatasync makes both durable.
TEST(PowerCutModel, WritesInPlaceAndCutsOfTheLengthSurviveInPartUntilTheSync) {
    const std::string a(3 * FolderModel::kPage, 'a');
    FolderModel model(FolderState{{"v", {a, 0640}}});
    model.apply({FileEvent::Kind::Attach, 7, 0, {}, 0, "v", {}});
    model.apply({FileEvent::Kind::Ftruncate, 7, 2 * FolderModel::kPage, {}, 0, {}, {}});
    model.apply(
        {FileEvent::Kind::Pwrite, 7, 2 * FolderModel::kPage, std::string(5000, 'b'), 0, {}, {}});
    const auto contents = [&model] {
        std::set<std::string> out;
        for (const FolderState& state : model.power_cut_states()) {
            EXPECT_EQ(state.at("v").mode, 0640U);
            out.insert(state.at("v").bytes);
        }
        return out;
    };
    const std::string kept = a.substr(0, 2 * FolderModel::kPage);
    const std::string tail(904, 'b');  // the write's part in its last page
    EXPECT_EQ(contents(), (std::set<std::string>{a, kept, kept + std::string(4096, 'b'),
                                                 kept + std::string(5000, 'b'), a + tail,
                                                 kept + std::string(4096, '\0') + tail}));
    model.apply({FileEvent::Kind::Fdatasync, 7, 0, {}, 0, {}, {}});
    EXPECT_EQ(contents(), (std::set<std::string>{kept + std::string(5000, 'b')}));
    // A write into the first page is all there or not at all.
    model.apply({FileEvent::Kind::Pwrite, 7, 10, "cc", 0, {}, {}});
    std::string written = kept + std::string(5000, 'b');
    const std::string before = written;
    written.replace(10, 2, "cc");
    EXPECT_EQ(contents(), (std::set<std::string>{before, written}));
    EXPECT_EQ(model.current().at("v").bytes, written);
}

// One change of a vault that holds /keep.txt and /old.bin, saved.
struct Change {
    const char* name;
    int format;  // of the vault before the change
    // Made before the recording (a change that must not be what is recorded).
    std::function<void(VirtualFileSystem&, const testing::TempDir&)> prepare;
    // The change, recorded.
    std::function<void(VirtualFileSystem&, const testing::TempDir&)> run;
    bool new_password;    // whether the change gives the vault kNewPassword
    bool replaces;        // whether it goes through the crash-safe replace
    bool keeps_old_file;  // whether the content after it still holds /old.bin
    bool adds_new_file;   // whether it holds /new.bin
};

void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

const std::string& keep_bytes() {
    static const std::string bytes = noise(9000, 11);
    return bytes;
}
const std::string& old_bytes() {
    static const std::string bytes = noise(6000, 12);
    return bytes;
}
const std::string& new_bytes() {
    static const std::string bytes = noise(8000, 13);
    return bytes;
}

const Change kChanges[] = {
    {"Add",
     2,
     {},
     [](VirtualFileSystem& vfs, const testing::TempDir& dir) {
         vfs.add_file(dir.write("sources/new.bin", new_bytes()), "/new.bin");
         vfs.save();
     },
     false,
     false,
     true,
     true},
    {"Remove",
     2,
     {},
     [](VirtualFileSystem& vfs, const testing::TempDir&) {
         vfs.remove_file("/old.bin");
         vfs.save();
     },
     false,
     false,
     false,
     false},
    {"PasswordSlot",
     2,
     {},
     [](VirtualFileSystem& vfs, const testing::TempDir&) {
         vfs.change_loaded_password(kNewPassword, false);
     },
     true,
     false,
     true,
     false},
    {"PasswordRekey",
     2,
     {},
     [](VirtualFileSystem& vfs, const testing::TempDir&) {
         vfs.change_loaded_password(kNewPassword, true);
     },
     true,
     true,
     true,
     false},
    // Dead space first (a file added and removed again), then a removal saved by the compaction.
    {"Compaction", 2,
     [](VirtualFileSystem& vfs, const testing::TempDir& dir) {
         vfs.add_file(dir.write("sources/gone.bin", noise(7000, 14)), "/gone.bin");
         vfs.save();
         vfs.remove_file("/gone.bin");
         vfs.save();
     },
     [](VirtualFileSystem& vfs, const testing::TempDir&) {
         vfs.remove_file("/old.bin");
         vfs.compact();
     },
     false, true, false, false},
    {"Upgrade",
     1,
     {},
     [](VirtualFileSystem& vfs, const testing::TempDir&) { vfs.convert(2); },
     false,
     true,
     true,
     false},
};

class PowerCutFormat2 : public ::testing::TestWithParam<Change> {};

TEST_P(PowerCutFormat2, EveryStateOpensAsCommittedBeforeOrAfterTheChangeAndAfterItOnceItReturned) {
    const Change& change = GetParam();
    const Content old_content = {{"/keep.txt", keep_bytes()}, {"/old.bin", old_bytes()}};
    Content new_content = {{"/keep.txt", keep_bytes()}};
    if (change.keeps_old_file) {
        new_content["/old.bin"] = old_bytes();
    }
    if (change.adds_new_file) {
        new_content["/new.bin"] = new_bytes();
    }
    const int new_format = change.name == std::string("Upgrade") ? 2 : change.format;

    testing::TempDir dir;
    const fs::path vault = dir / kVault;
    auto vfs = VirtualFileSystem::create(vault, kPassword,
                                         NewVault{.fast_mode = true, .format = change.format});
    vfs->load();
    vfs->add_file(dir.write("sources/keep.txt", keep_bytes()), "/keep.txt");
    vfs->add_file(dir.write("sources/old.bin", old_bytes()), "/old.bin");
    vfs->save();
    if (change.prepare) {
        change.prepare(*vfs, dir);
    }
    fs::permissions(vault, static_cast<fs::perms>(kVaultMode));
    ASSERT_EQ(vfs->format_version(), change.format);
    FolderModel model(FolderState{{kVault, {read_file(vault), kVaultMode}}});

    auto ops = std::make_shared<testing::RecordingFileOps>();
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs), ops);
    change.run(*vfs, dir);
    EXPECT_EQ(vfs->format_version(), new_format);
    vfs.reset();  // releases the lock; the states are opened in folders of their own

    const std::vector<FileEvent>& log = ops->events;
    auto calls = testing::count_calls(log);
    if (change.replaces) {
        ASSERT_EQ(calls[FileEvent::Kind::Rename], 1);
        ASSERT_EQ(calls[FileEvent::Kind::Pwrite], 0);
    } else {
        // In place: every write an fdatasync'd pwrite into the vault opened before.
        ASSERT_EQ(calls[FileEvent::Kind::Attach], 1);
        ASSERT_GE(calls[FileEvent::Kind::Pwrite], 2);
        ASSERT_EQ(calls[FileEvent::Kind::Fdatasync], 2);
        ASSERT_EQ(calls[FileEvent::Kind::Rename] + calls[FileEvent::Kind::Write], 0);
    }

    // "old" or "new" as the vault opens with the password of that state; a password change may
    // leave "both" passwords opening it.
    const auto classify = [&](const FolderState& state) -> std::string {
        const testing::Opened with_old = testing::open_state(state, kPassword);
        if (!change.new_password) {
            if (!with_old.ok) {
                return "no readable vault: " + with_old.error;
            }
            if (with_old.files == old_content && with_old.format == change.format) {
                return "old";
            }
            if (with_old.files == new_content && with_old.format == new_format) {
                return "new";
            }
            return "other content";
        }
        const testing::Opened with_new = testing::open_state(state, kNewPassword);
        const bool old_ok = with_old.ok && with_old.files == old_content;
        const bool new_ok = with_new.ok && with_new.files == new_content;
        if ((with_old.ok && !old_ok) || (with_new.ok && !new_ok)) {
            return "other content";
        }
        return old_ok && new_ok ? "both" : old_ok ? "old" : new_ok ? "new" : "no readable vault";
    };
    const auto replayed = testing::replay_power_cuts(
        model, log, classify, [&](std::size_t point, const std::string& outcome) {
            const bool returned = point == log.size();
            // Between the two syncs of a slot rewrite both copies are live: either password opens.
            return outcome == "new" || (!returned && (outcome == "old" || outcome == "both"));
        });
    EXPECT_EQ(model.current(), (FolderState{{kVault, {read_file(vault), kVaultMode}}}));
    auto held = replayed.held;
    EXPECT_GT(held["old"] + held["both"], 0);
    EXPECT_GT(held["new"], 0);
    std::cout << "power cut (" << change.name << "): " << log.size() << " calls, "
              << replayed.states << " states checked (" << replayed.distinct
              << " distinct folders opened): " << held["old"] << " old, " << held["both"]
              << " both, " << held["new"] << " new\n";
}

INSTANTIATE_TEST_SUITE_P(Changes, PowerCutFormat2, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dolbrix
