#pragma once
// When the window offers to upgrade a vault to format 2: right after a format-1 vault is opened
// for change (not read-only) whose file is large enough that rewriting it whole at every save
// costs the user time, and only once per vault file, whatever the answer was
// (vault_format_settings remembers the files asked about).

#include <QString>
#include <cstdint>
#include <optional>

namespace dolbrix {

class VirtualFileSystem;

class UpgradeOffer {
  public:
    // Format-1 vault files larger than this are offered the upgrade.
    static constexpr std::uint64_t MIN_FILE_BYTES = std::uint64_t{256} << 20;

    // The rule itself: a format-1 vault that may be changed, of more than `min_file_bytes`.
    static bool worth_offering(int format, bool read_only, std::uint64_t file_bytes,
                               std::uint64_t min_file_bytes = MIN_FILE_BYTES);
    // For the vault just opened from `path`: its file's size when the upgrade is to be offered
    // now (the rule holds and it was never offered for that path), none otherwise.
    static std::optional<std::uint64_t> due(const VirtualFileSystem& vfs, const QString& path);

  private:
    friend struct UpgradeOfferTestAccess;
    // MIN_FILE_BYTES, unless a test lowers it to offer the upgrade for a small vault.
    static inline std::uint64_t min_file_bytes_ = MIN_FILE_BYTES;
};

}  // namespace dolbrix
