#pragma once
// One writer at a time: the lock on the vault file itself, and the identity of the vault file as
// this program last saw it.
//
// The lock is an flock on the open vault file, so it belongs to the file (its device and inode)
// whatever name, hard link or symbolic link reached it, and nothing of it is left on disk: it
// ends with the descriptor. Writers take it exclusively, readers shared, and nobody waits: a
// taken lock is a refusal.
//
// Since every save renames a new file over the vault, a lock on one file would not keep the name
// by itself. Two rules close that gap:
// - a save locks its new file from the moment it is created (LockingTempOps), so the file that
//   takes the vault's name at the rename is already locked, and the old one is let go only
//   after that;
// - an opener, once it holds the lock, makes sure that the name still leads to the file it
//   locked, and opens the name again when a writer renamed a new file over it meanwhile (see
//   VaultContainer::open).
// A file with several hard links stays locked under each of them until a save gives one name a
// new file: from then on the other names lead to the old file, which nobody holds. The window and
// dolbrix-cli tell the user before a save does that (VaultContainer::link_count).

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/io/atomic_file.h"

namespace dolbrix {

enum class LockKind { exclusive, shared };

enum class LockOutcome {
    locked,       // held until the descriptor's last copy is closed
    busy,         // someone else holds it in a conflicting way
    unsupported,  // the file system has no such locks (errno says which way it said so)
    failed,       // anything else; errno tells why
};

// Tries once to lock the open file that `fd` refers to; never waits.
LockOutcome try_lock(int fd, LockKind kind);

// The file operations of a crash-safe replacement, each passed on to `inner`, except that a new
// file (unnamed or temporary) is locked exclusively the moment it is created: a save's new vault
// file is held before it takes the vault's name. A new file that cannot be locked is closed (and
// a temporary one removed) again, and its creation fails with the lock's errno.
class LockingTempOps : public FileOps {
  public:
    explicit LockingTempOps(FileOps& inner) : inner_(inner) {}

    int create_unnamed(const std::string& dir) override;
    int create_temp(std::string& path_template) override;
    ssize_t write(int fd, const void* data, std::size_t size) override;
    int fchmod(int fd, mode_t mode) override;
    int fsync(int fd) override;
    void start_writeback(int fd, std::uint64_t offset, std::size_t size) override;
    int link_unnamed(int fd, const std::string& path) override;
    int rename(const std::string& from, const std::string& to) override;
    int fsync_dir(const std::string& dir) override;

  private:
    FileOps& inner_;
};

// Earlier versions of this program locked ".<name>.lock" beside the vault (the name cut short
// to stay within 255 bytes) and never removed it. A writer that holds the vault removes that file
// when it is a regular file of this user that nobody has locked; a link or anything else there is
// left alone. Best effort: says whether one was removed.
bool remove_legacy_lock_file(const std::filesystem::path& vault);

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
    // The same file (device and inode), whatever its state.
    bool same_file(const FileIdentity& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
};

}  // namespace dolbrix
