#include "core/io/unnamed_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace dolbrix::io {
namespace {

std::atomic<bool> g_allowed{true};

// The file's name under /proc, through which linkat can give an unnamed file a name without
// the privilege that AT_EMPTY_PATH asks for.
struct ProcName {
    char text[48];
    explicit ProcName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

}  // namespace

int open_unnamed(int dir_fd, int access) {
    if (!g_allowed.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = -1;
    do {
        fd = ::openat(dir_fd, ".", O_TMPFILE | access | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    // Without /proc the file could never be given its name: better a named one from the start.
    if (::faccessat(AT_FDCWD, ProcName(fd).text, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

bool unnamed_unsupported(int error) noexcept {
    // EISDIR: a kernel that does not know O_TMPFILE reads it as O_DIRECTORY with a write mode.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int link_unnamed(int fd, int dir_fd, const std::string& name) {
    return ::linkat(AT_FDCWD, ProcName(fd).text, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW);
}

void allow_unnamed_files(bool allowed) noexcept {
    g_allowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace dolbrix::io
