/*
 * Decides from the vault's format, its write access, its file's size and the memory of earlier
 * offers whether the upgrade is offered now.
 */
#include "ui/gui/upgrade_offer.h"

#include <QFile>
#include <filesystem>
#include <system_error>

#include "core/vfs/vfs.h"
#include "ui/gui/vault_format_settings.h"

namespace dolbrix {

bool UpgradeOffer::worth_offering(int format, bool read_only, std::uint64_t file_bytes,
                                  std::uint64_t min_file_bytes) {
    return format == 1 && !read_only && file_bytes > min_file_bytes;
}

std::optional<std::uint64_t> UpgradeOffer::due(const VirtualFileSystem& vfs, const QString& path) {
    std::error_code error;
    const std::uintmax_t bytes =
        std::filesystem::file_size(QFile::encodeName(path).toStdString(), error);
    // The error comes first: a failed file_size returns the largest uintmax_t, which would pass
    // the size test.
    if (error ||
        !worth_offering(vfs.format_version(), vfs.is_read_only(), bytes, min_file_bytes_) ||
        vault_format_settings::upgrade_offered(path)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace dolbrix
