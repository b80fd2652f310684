#pragma once
// What lies at the place chosen for a new vault, told by the engine's own header check, so that
// a vault is never replaced by an empty one: not by the window's flow, not by the create itself
// (VirtualFileSystem::create).

#include <filesystem>

namespace dolbrix {

// What the file at a chosen path is.
enum class TargetFile {
    none,        // nothing there
    vault,       // the header check finds a vault's magic bytes (whatever else it finds)
    other,       // a file that is no vault: its start is not a vault's
    not_a_file,  // a folder, a FIFO, a device: nothing a new vault may replace
};

// How a create treats what it finds at the path.
enum class NewVaultTarget {
    // The file must not exist: one that appeared meanwhile is left alone and the create fails.
    new_file,
    // The user agreed to replace a file that is no vault; it is replaced crash-safely, unless it
    // has become a vault meanwhile (then the create fails and nothing changes).
    replace_other_file,
};

// What is at `path`. Throws the header check's error when the file cannot be read (then nobody
// can tell whether it is a vault).
TargetFile target_file_at(const std::filesystem::path& path);

}  // namespace dolbrix
