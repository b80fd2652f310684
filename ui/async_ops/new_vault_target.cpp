#include "ui/async_ops/new_vault_target.h"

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

TargetFile target_file_in(const VaultContainer& container) {
    try {
        (void)container.read_header();
    } catch (const std::exception& e) {
        // A read that failed may have been of a vault: it is kept.
        return verdict_of(e).value_or(TargetFile::vault);
    }
    return TargetFile::vault;
}

}  // namespace dolbrix
