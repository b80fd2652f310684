#include "core/io/vault_lock.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {
namespace {

constexpr std::size_t kMaxName = 255;

int open_lock_file(const std::string& path, bool create) {
    // Read access is enough for flock, so a lock file that someone made read-only still works.
    // O_NOFOLLOW: a link put in its place must not lead us to create or lock another file;
    // O_NONBLOCK: a FIFO put there must not hang the open (refused below as not regular).
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool cannot_have_here(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENOENT;
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& vault) {
    static const std::string suffix = ".lock";
    std::string name = vault.filename().string();
    const std::size_t room = kMaxName - 1 - suffix.size();
    if (name.size() > room) {
        name.resize(room);
    }
    return vault.parent_path() / ("." + name + suffix);
}

VaultLock::Outcome VaultLock::acquire(const std::filesystem::path& lock_path, Kind kind) {
    release();
    error_ = 0;
    int fd = open_lock_file(lock_path.string(), true);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // No right to create it here; an existing one can still be locked. When there is none,
        // the reason it could not be made is the one to tell.
        const int create_error = errno;
        fd = open_lock_file(lock_path.string(), false);
        if (fd < 0 && errno == ENOENT) {
            errno = create_error;
        }
    }
    if (fd < 0) {
        error_ = errno;
        return cannot_have_here(error_) ? Outcome::unavailable : Outcome::failed;
    }
    UniqueFd handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error_ = errno;
        return Outcome::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = EINVAL;
        return Outcome::failed;
    }
    const int operation = (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error_ = errno;
        return error_ == EWOULDBLOCK ? Outcome::busy : Outcome::failed;
    }
    fd_ = std::move(handle);
    return Outcome::locked;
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
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

}  // namespace dolbrix
