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

#include "power_cut_model.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::FileEvent;
using testing::FileState;
using testing::FolderModel;
using testing::FolderState;
using testing::read_file;

constexpr const char* kPassword = "ström-avbrott";
constexpr const char* kVault = "test.vault";
// Not mkstemp's 0600, so that a new vault whose permission bits were not yet durable shows.
constexpr mode_t kVaultMode = 0640;

using Content = std::map<std::string, std::string>;

// Bytes that do not compress, so that the vault spans several 4 KiB pages.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What the vault in `state` holds, opened with the password as a new session would: its stored
// files, or the reason it cannot be read.
struct Opened {
    bool ok = false;
    Content files;
    std::string error;
};

Opened open_state(const FolderState& state, const char* password = kPassword) {
    testing::TempDir dir;
    for (const auto& [name, file] : state) {
        dir.write(name, file.bytes);
        fs::permissions(dir / name, static_cast<fs::perms>(file.mode));
    }
    Opened result;
    if (state.count(kVault) == 0) {
        result.error = "no vault file";
        return result;
    }
    if (state.at(kVault).mode != kVaultMode) {
        result.error = "vault file has mode " + octal(state.at(kVault).mode);
        return result;
    }
    try {
        const auto vfs = testing::open_vault_file(dir / kVault, password);
        // Read from the loaded blob: extracting would sync each file, which takes longer than
        // everything else here.
        const SecureBytes blob = VirtualFileSystemTestAccess::blob(*vfs);
        for (const std::string& path : vfs->list_files()) {
            const auto info = *vfs->get_file_info(path);
            const auto offset = info["offset"].get<std::size_t>();
            const auto size = info["size"].get<std::size_t>();
            if (offset > blob.size() || size > blob.size() - offset) {
                throw std::runtime_error("entry outside the blob: " + path);
            }
            result.files[path] =
                std::string(reinterpret_cast<const char*>(blob.data()) + offset, size);
        }
        result.ok = true;
    } catch (const std::exception& e) {
        // A wrong key and damaged bytes fail alike, at the tag, with no text of their own.
        result.error = *e.what() != '\0' ? e.what() : "authentication failed";
    }
    return result;
}

const char* kind_name(FileEvent::Kind kind) {
    switch (kind) {
        case FileEvent::Kind::Create:
            return "create";
        case FileEvent::Kind::CreateUnnamed:
            return "create unnamed";
        case FileEvent::Kind::Link:
            return "link";
        case FileEvent::Kind::Write:
            return "write";
        case FileEvent::Kind::Fchmod:
            return "fchmod";
        case FileEvent::Kind::Fsync:
            return "fsync";
        case FileEvent::Kind::Rename:
            return "rename";
        case FileEvent::Kind::FsyncDir:
            return "folder sync";
    }
    return "?";
}

std::string describe(const FolderState& state) {
    std::string text;
    for (const auto& [name, file] : state) {
        text += " " + name + " (" + std::to_string(file.bytes.size()) + " bytes, mode " +
                octal(file.mode) + ")";
    }
    return text;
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
    std::map<FileEvent::Kind, int> calls;
    for (std::size_t i = 0; i < log.size(); ++i) {
        ++calls[log[i].kind];
        if (log[i].kind == FileEvent::Kind::Rename) {
            rename_at = i;
        }
    }
    // The log is a whole save of a vault of several pages.
    ASSERT_EQ(calls[FileEvent::Kind::Create], unnamed ? 0 : 1);
    ASSERT_EQ(calls[FileEvent::Kind::CreateUnnamed], unnamed ? 1 : 0);
    ASSERT_EQ(calls[FileEvent::Kind::Link], unnamed ? 1 : 0);
    ASSERT_GE(calls[FileEvent::Kind::Write], 1);
    ASSERT_EQ(calls[FileEvent::Kind::Rename], 1);
    ASSERT_GT(fs::file_size(vault), 6 * FolderModel::kPage);

    std::map<FolderState, Opened> seen;  // equal folders open alike: each is opened once
    std::size_t states = 0;
    std::map<std::string, int> held;  // states by what they held: "old", "new", "neither"
    for (std::size_t point = 0; point <= log.size(); ++point) {
        if (point > 0) {
            model.apply(log[point - 1]);
        }
        const std::string where = point == 0 ? "before the save"
                                             : "after call " + std::to_string(point) + " (" +
                                                   kind_name(log[point - 1].kind) + ")";
        // Until the rename is made, the vault's name cannot show anything new; once the save has
        // returned, it must show the new content whatever happens.
        const bool old_only = point <= rename_at;
        const bool new_only = point == log.size();
        for (const FolderState& state : model.power_cut_states()) {
            ++states;
            auto it = seen.find(state);
            if (it == seen.end()) {
                it = seen.emplace(state, open_state(state)).first;
            }
            const Opened& opened = it->second;
            const bool is_old = opened.ok && opened.files == old_content;
            const bool is_new = opened.ok && opened.files == new_content;
            ++held[is_old ? "old" : is_new ? "new" : "neither"];
            const bool allowed = (is_old && !new_only) || (is_new && !old_only);
            EXPECT_TRUE(allowed) << where << ": the folder" << describe(state) << " holds "
                                 << (is_old      ? "the old content"
                                     : is_new    ? "the new content"
                                     : opened.ok ? "other content"
                                                 : "no readable vault: " + opened.error);
        }
    }
    // The model itself: without a power cut it ends with the vault the real save left.
    EXPECT_EQ(model.current(), (FolderState{{kVault, {read_file(vault), kVaultMode}}}));
    // Both outcomes occur, so the check above saw real choices.
    EXPECT_GT(held["old"], 0);
    EXPECT_GT(held["new"], 0);
    std::cout << "power cut: " << log.size() << " calls, " << states << " states checked ("
              << seen.size() << " distinct folders opened): " << held["old"] << " old, "
              << held["new"] << " new, " << held["neither"] << " neither\n";
    ::testing::Test::RecordProperty("states", static_cast<int>(states));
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

    // Which password opens a folder's vault, and with what: each distinct folder once.
    std::map<FolderState, std::string> seen;
    std::map<std::string, int> held;
    for (std::size_t point = 0; point <= log.size(); ++point) {
        if (point > 0) {
            model.apply(log[point - 1]);
        }
        const bool old_only = point <= rename_at;
        const bool new_only = point == log.size();
        for (const FolderState& state : model.power_cut_states()) {
            auto it = seen.find(state);
            if (it == seen.end()) {
                std::string outcome = "neither";
                const Opened with_old = open_state(state);
                if (with_old.ok) {
                    outcome = with_old.files == content ? "old" : "other content";
                } else {
                    const Opened with_new = open_state(state, kNewPassword);
                    if (with_new.ok) {
                        outcome = with_new.files == content ? "new" : "other content";
                    }
                }
                it = seen.emplace(state, outcome).first;
            }
            const std::string& outcome = it->second;
            ++held[outcome];
            const bool allowed = (outcome == "old" && !new_only) || (outcome == "new" && !old_only);
            EXPECT_TRUE(allowed) << "after call " << point << ": the folder" << describe(state)
                                 << " opens with " << outcome;
        }
    }
    EXPECT_GT(held["old"], 0);
    EXPECT_GT(held["new"], 0);
}

}  // namespace
}  // namespace dolbrix
