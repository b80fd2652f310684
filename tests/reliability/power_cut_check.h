#pragma once
// The checking side of the power-cut tests: a recorded log replayed on the disk model of
// power_cut_model.h, every state a power cut may leave at each point built in a folder of its
// own and opened as the next session would, and what it held held against what is allowed then.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "power_cut_model.h"
#include "power_cut_recording.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix::testing {

inline constexpr const char* kPowerCutVault = "test.vault";
// Not mkstemp's 0600, so that a new vault whose permission bits were not yet durable shows.
inline constexpr mode_t kPowerCutVaultMode = 0640;

using Content = std::map<std::string, std::string>;

// Bytes that do not compress, so that the vault spans several 4 KiB pages.
inline std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

inline std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What the vault in a folder state holds, opened with a password as a new session would: its
// stored files and format, or the reason it cannot be read.
struct Opened {
    bool ok = false;
    Content files;
    int format = 0;
    std::string error;
};

inline Opened open_state(const FolderState& state, std::string_view password) {
    TempDir dir;
    for (const auto& [name, file] : state) {
        dir.write(name, file.bytes);
        std::filesystem::permissions(dir / name, static_cast<std::filesystem::perms>(file.mode));
    }
    Opened result;
    if (state.count(kPowerCutVault) == 0) {
        result.error = "no vault file";
        return result;
    }
    if (state.at(kPowerCutVault).mode != kPowerCutVaultMode) {
        result.error = "vault file has mode " + octal(state.at(kPowerCutVault).mode);
        return result;
    }
    try {
        const auto vfs = open_vault_file(dir / kPowerCutVault, password);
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
        result.format = vfs->format_version();
        result.ok = true;
    } catch (const std::exception& e) {
        // A wrong key and damaged bytes fail alike, at the tag, with no text of their own.
        result.error = *e.what() != '\0' ? e.what() : "authentication failed";
    }
    return result;
}

inline const char* kind_name(FileEvent::Kind kind) {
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
        case FileEvent::Kind::Attach:
            return "descriptor seen";
        case FileEvent::Kind::Pwrite:
            return "pwrite";
        case FileEvent::Kind::Ftruncate:
            return "ftruncate";
        case FileEvent::Kind::Fdatasync:
            return "fdatasync";
    }
    return "?";
}

inline std::string describe(const FolderState& state) {
    std::string text;
    for (const auto& [name, file] : state) {
        text += " " + name + " (" + std::to_string(file.bytes.size()) + " bytes, mode " +
                octal(file.mode) + ")";
    }
    return text;
}

// The calls of each kind in `log`.
inline std::map<FileEvent::Kind, int> count_calls(const std::vector<FileEvent>& log) {
    std::map<FileEvent::Kind, int> calls;
    for (const FileEvent& event : log) {
        ++calls[event.kind];
    }
    return calls;
}

// What a folder state holds, in a word of the test's choosing ("old", "new", ...).
using Classify = std::function<std::string(const FolderState&)>;
// Whether a power cut after `point` calls of the log (0: before the first) may leave `outcome`.
using Allowed = std::function<bool(std::size_t point, const std::string& outcome)>;

struct Replayed {
    std::size_t states = 0;           // states checked, over all points
    std::size_t distinct = 0;         // distinct folders opened
    std::map<std::string, int> held;  // states by outcome
};

// Replays `log` on `model` call by call; at each point every power-cut state is classified (each
// distinct folder once) and must be allowed there.
inline Replayed replay_power_cuts(FolderModel& model, const std::vector<FileEvent>& log,
                                  const Classify& classify, const Allowed& allowed) {
    Replayed result;
    std::map<FolderState, std::string> seen;
    for (std::size_t point = 0; point <= log.size(); ++point) {
        if (point > 0) {
            model.apply(log[point - 1]);
        }
        const std::string where = point == 0 ? "before the change"
                                             : "after call " + std::to_string(point) + " (" +
                                                   kind_name(log[point - 1].kind) + ")";
        for (const FolderState& state : model.power_cut_states()) {
            ++result.states;
            auto it = seen.find(state);
            if (it == seen.end()) {
                it = seen.emplace(state, classify(state)).first;
            }
            const std::string& outcome = it->second;
            ++result.held[outcome];
            EXPECT_TRUE(allowed(point, outcome))
                << where << ": the folder" << describe(state) << " holds " << outcome;
        }
    }
    result.distinct = seen.size();
    return result;
}

}  // namespace dolbrix::testing
