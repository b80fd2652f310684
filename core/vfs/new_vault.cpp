// The place of a new vault: what lies there, and the create that writes the new vault there.
#include "core/vfs/new_vault.h"

#include <optional>
#include <system_error>

#include "core/error.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

// The header check's verdict on a file it refused: a file too short to be a vault, or one that
// does not start with a vault's magic bytes, was never a vault; a vault of another version, or
// one held by another program, is one. Any other failure (the file cannot be read) is none of
// these.
std::optional<TargetFile> verdict_of(const std::exception& e) {
    switch (reason_of(e)) {
        case ErrorReason::not_a_vault:
        case ErrorReason::truncated:
            return TargetFile::other;
        case ErrorReason::unsupported_version:
        case ErrorReason::vault_in_use:
            return TargetFile::vault;
        default:
            return std::nullopt;
    }
}

// The same question as target_file_at about the file an open container holds, asked under its
// lock.
TargetFile target_file_in(const VaultContainer& container) {
    try {
        (void)container.read_header();
    } catch (const std::exception& e) {
        // A read that failed may have been of a vault: it is kept.
        return verdict_of(e).value_or(TargetFile::vault);
    }
    return TargetFile::vault;
}

}  // namespace

TargetFile target_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return TargetFile::none;
    }
    // Asked before the header check, which opens without blocking and calls these no vault.
    const std::filesystem::file_status followed = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(followed) && !std::filesystem::is_regular_file(followed)) {
        return TargetFile::not_a_file;
    }
    try {
        VirtualFileSystem::check_vault_file(path);
    } catch (const std::exception& e) {
        if (const std::optional<TargetFile> verdict = verdict_of(e)) {
            return *verdict;
        }
        throw;
    }
    return TargetFile::vault;
}

std::unique_ptr<VirtualFileSystem> VirtualFileSystem::create(const std::filesystem::path& path,
                                                             std::string_view password,
                                                             const NewVault& how) {
    auto container = std::make_unique<VaultContainer>(path);
    // A new file fails when one appeared since the user chose the name: whatever it is, it
    // stays. A file the user agreed to replace is asked about again under the lock, so that a
    // vault that took its place meanwhile stays too; the replace itself is crash-safe.
    const bool replace = how.target == NewVaultTarget::replace_other_file;
    container->open(replace ? OpenMode::read_write : OpenMode::new_file);
    if (replace && target_file_in(*container) == TargetFile::vault) {
        throw ContainerError("Refusing to replace the existing vault " + path.string());
    }
    if (replace) {
        // The new vault takes the mode of the file it replaces: for its owner only, as a new
        // file is, whatever the file the user gave up allowed.
        using std::filesystem::perms;
        std::error_code ec;
        std::filesystem::permissions(path, perms::owner_read | perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
    }
    try {
        container->create_new(password, how.fast_mode, how.format);
    } catch (...) {
        if (!replace) {
            std::error_code ec;
            std::filesystem::remove(path, ec);  // made here: nothing half-made stays
        }
        throw;
    }
    return std::make_unique<VirtualFileSystem>(std::move(container));
}

}  // namespace dolbrix
