#pragma once
// One writer at a time: the lock file beside a vault, and the identity of the vault file as this
// program last saw it.
//
// The lock is an flock on ".NAME.vault.lock" in the vault's folder, not on the vault itself:
// every save renames a new file over the vault, and a lock on the old file would go with it.
// Writers take it exclusively, readers shared, and nobody waits: a taken lock is a refusal.
// The lock file is never unlinked: a process that opened it just before the unlink would lock a
// file that no longer has the name, while the next one locks a new file of the same name, and
// both would believe they hold the lock.

#include <ctime>
#include <filesystem>
#include <optional>

#include <sys/types.h>

#include "core/io/unique_fd.h"

namespace dolbrix {

// ".<name>.lock" beside `vault` (the name cut short where needed to stay within 255 bytes).
std::filesystem::path lock_path_for(const std::filesystem::path& vault);

class VaultLock {
  public:
    enum class Kind { exclusive, shared };
    enum class Outcome {
        locked,       // held until release() or destruction
        busy,         // someone else holds it in a conflicting way
        unavailable,  // the lock file cannot be created or opened here (permissions, read-only
                      // medium); error() tells why
        failed,       // anything else; error() tells why
    };

    // Opens (creating when needed, mode 0600) the lock file and tries the lock once.
    Outcome acquire(const std::filesystem::path& lock_path, Kind kind);
    void release() noexcept { fd_.reset(); }
    bool held() const noexcept { return static_cast<bool>(fd_); }
    // The errno of the last unavailable or failed outcome.
    int error() const noexcept { return error_; }

  private:
    UniqueFd fd_;
    int error_ = 0;
};

// Which file a path names and which state it was in: a save compares these to tell whether
// someone else replaced or changed the vault since it was loaded.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static std::optional<FileIdentity> of_fd(int fd);
    // Links followed; none when nothing is there.
    static std::optional<FileIdentity> of_path(const std::filesystem::path& path);
    bool operator==(const FileIdentity& other) const noexcept;
};

}  // namespace dolbrix
