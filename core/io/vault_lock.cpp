/*
 * Takes flock locks without waiting and sorts a refusal into busy, unsupported or failed, leaving
 * errno for the caller. The file operations forward to the inner object; only the two that create
 * a file add a lock, which the returned descriptor then carries through write, sync and rename.
 * File identities are built from stat results and compared to notice a replaced or changed file.
 */
#include "core/io/vault_lock.h"

#include "core/io/unique_fd.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {

LockOutcome try_lock(int fd, LockKind kind) {
    const int operation = (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        return LockOutcome::locked;
    }
    switch (errno) {
        case EWOULDBLOCK:
            return LockOutcome::busy;
        case ENOLCK:
        case ENOTSUP:
        case EINVAL:
            return LockOutcome::unsupported;
        default:
            return LockOutcome::failed;
    }
}

namespace {

// Locks a file this process has just created; nobody else can know it yet, so only a file system
// without locks refuses. On a refusal the descriptor is closed and -1 returned with errno set.
int locked_new_file(int fd) {
    // A negative descriptor skips the lock and goes back as it came, with errno from the failed
    // creation.
    if (fd >= 0 && try_lock(fd, LockKind::exclusive) != LockOutcome::locked) {
        // Read errno before close can overwrite it; a lock conflict is passed on as EBUSY.
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int LockingTempOps::create_unnamed(const std::string& dir) {
    return locked_new_file(inner_.create_unnamed(dir));
}

int LockingTempOps::create_temp(std::string& path_template) {
    const int made = inner_.create_temp(path_template);
    if (made < 0) {
        return made;
    }
    const int fd = locked_new_file(made);
    if (fd < 0) {
        const int err = errno;
        ::unlink(path_template.c_str());  // made, but not lockable: nothing of it stays
        errno = err;
    }
    return fd;
}

int LockingTempOps::link_unnamed(int fd, const std::string& path) {
    return inner_.link_unnamed(fd, path);
}

ssize_t LockingTempOps::write(int fd, const void* data, std::size_t size) {
    return inner_.write(fd, data, size);
}

int LockingTempOps::fchmod(int fd, mode_t mode) {
    return inner_.fchmod(fd, mode);
}

int LockingTempOps::fsync(int fd) {
    return inner_.fsync(fd);
}

void LockingTempOps::start_writeback(int fd, std::uint64_t offset, std::size_t size) {
    inner_.start_writeback(fd, offset, size);
}

int LockingTempOps::rename(const std::string& from, const std::string& to) {
    return inner_.rename(from, to);
}

int LockingTempOps::fsync_dir(const std::string& dir) {
    return inner_.fsync_dir(dir);
}

bool remove_legacy_lock_file(const std::filesystem::path& vault) {
    static const std::string suffix = ".lock";
    std::string name = vault.filename().string();
    // One byte for the dot and five for the suffix leave 249: a 252-byte name is cut to 249, and
    // the whole is 255.
    const std::size_t room = 255 - 1 - suffix.size();
    if (name.size() > room) {
        name.resize(room);
    }
    const std::string path = (vault.parent_path() / ("." + name + suffix)).string();
    // O_NOFOLLOW: a link in its place is never followed; O_NONBLOCK: a FIFO does not hang us.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // These checks look at the opened descriptor, so renaming something else into place cannot
    // change their subject. The lock comes last, so another user's file is never locked.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        try_lock(fd.get(), LockKind::exclusive) != LockOutcome::locked) {
        return false;
    }
    // Still the file we locked, and unlinked while we hold it.
    struct stat now {};
    // The name may have been given to another file between open and lock, and the unlink would
    // then remove one not locked here. lstat keeps a link from passing for its target.
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        return false;
    }
    // fd closes only after this result is computed, so the lock covers the unlink.
    return ::unlink(path.c_str()) == 0;
}

namespace {

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

std::optional<FileIdentity> FileIdentity::of_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

bool FileIdentity::operator==(const FileIdentity& other) const noexcept {
    // A file grown in place from 100 to 120 bytes is the same file yet compares unequal.
    return same_file(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

}  // namespace dolbrix
