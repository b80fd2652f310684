// Opening and closing a vault file: the open modes, the lock on the vault file, and the identity
// of the file that a save must still find at the path.
#include "core/error.h"
#include "core/format/container.h"
#include "core/format/v2/store.h"
#include "core/io/file_read.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {
namespace {

// How often an open locks a file that a save replaced meanwhile before it gives up as in use.
constexpr int kOpenTries = 8;

[[noreturn]] void open_failed(const std::string& why, ErrorReason reason) {
    throw ContainerError("Failed to open vault file: " + why, reason);
}

[[noreturn]] void open_failed(const std::string& why, int err = 0) {
    open_failed(why, reason_of_errno(err));
}

[[noreturn]] void open_failed(int err) {
    // A folder at the path is no vault file, whatever the system calls it.
    open_failed(system_text(err), err == EISDIR ? ErrorReason::not_a_vault : reason_of_errno(err));
}

[[noreturn]] void not_a_regular_file() {
    open_failed("not a regular file", ErrorReason::not_a_vault);
}

int open_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::read_only:
            return O_RDONLY | O_CLOEXEC;
        case OpenMode::new_file:
            return O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
        case OpenMode::read_write:
            break;
    }
    return O_RDWR | O_CREAT | O_CLOEXEC;
}

// Opens the vault file itself and makes sure it is a regular file. O_NONBLOCK keeps a FIFO at
// the path from holding the open until a writer comes; a socket cannot be opened at all (ENXIO).
UniqueFd open_vault_file(const std::filesystem::path& path, OpenMode mode) {
    int fd = -1;
    do {
        // A file that does not exist yet is created for its owner only.
        fd = ::open(path.c_str(), open_flags(mode) | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENXIO) {
            not_a_regular_file();
        }
        open_failed(errno);
    }
    UniqueFd handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        open_failed(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        not_a_regular_file();
    }
    // Meaningless for a regular file, but nothing after should see it set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        open_failed(errno);
    }
    return handle;
}

// What a rewrite replaces: the file itself, not a symbolic link that leads to it.
std::filesystem::path resolve_target(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) {
        target = std::filesystem::absolute(path, ec);
        if (ec) {
            target = path;
        }
    }
    return target;
}

// Whether `path` names the very file that `fd` is open on.
bool names_same_file(const std::filesystem::path& path, int fd) {
    const auto at_path = FileIdentity::of_path(path);
    const auto opened = FileIdentity::of_fd(fd);
    return at_path && opened && at_path->same_file(*opened);
}

}  // namespace

void VaultContainer::open(OpenMode mode) {
    if (io::has_nul(file_path)) {
        open_failed("the path contains a NUL character");
    }
    UniqueFd handle = open_vault_file(file_path, mode);
    // The lock of an earlier open would stand in this one's way.
    close();
    _target_path = resolve_target(file_path);
    // A writer that saved between our open and our lock has renamed a new file over the one we
    // locked, and holds that one: the name is opened and locked again, and the new file's lock
    // refuses us. Only a run of saves that each fall into that gap brings us here again.
    for (int tries = 1;; ++tries) {
        _lock(handle.get(), mode);
        if (names_same_file(_target_path, handle.get())) {
            break;
        }
        if (mode == OpenMode::new_file || tries == kOpenTries) {
            throw VaultInUseError();
        }
        handle = open_vault_file(file_path, mode);
    }
    _identity = FileIdentity::of_fd(handle.get());
    _read_only = mode == OpenMode::read_only;
    _file_handle = std::move(handle);
    // A writer holds the lock alone, so no save of this vault is under way: a temporary file
    // beside it is a killed save's, and goes now rather than at the next save.
    if (!_read_only) {
        remove_stale_temp_files(_target_path);
        remove_legacy_lock_file(_target_path);
    }
}

void VaultContainer::_lock(int handle, OpenMode mode) {
    const bool reader = mode == OpenMode::read_only;
    const LockOutcome outcome = try_lock(handle, reader ? LockKind::shared : LockKind::exclusive);
    const int err = errno;
    switch (outcome) {
        case LockOutcome::locked:
            return;
        case LockOutcome::busy:
            throw VaultInUseError();
        case LockOutcome::unsupported:
            // A file system without locks (some network and FUSE ones): reading goes on, since
            // no writer of ours can hold a vault there.
            if (reader) {
                return;
            }
            break;
        case LockOutcome::failed:
            break;
    }
    open_failed("cannot lock the vault file: " + system_text(err));
}

UniqueFd VaultContainer::_own_descriptor() const {
    const int copy = ::fcntl(_file_handle.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int err = errno;
        throw ContainerError("Failed to open vault file: " + system_text(err),
                             reason_of_errno(err));
    }
    return UniqueFd(copy);
}

void VaultContainer::close() noexcept {
    _file_handle.reset();
    _identity.reset();
    _read_only = false;
    _key.reset();
    _v2.reset();
    _format = 0;
    _warnings.clear();
}

bool VaultContainer::is_open() const noexcept {
    return static_cast<bool>(_file_handle);
}

std::size_t VaultContainer::link_count() const noexcept {
    struct stat st {};
    if (!_file_handle || ::fstat(_file_handle.get(), &st) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(st.st_nlink);
}

bool VaultContainer::is_writable(const std::filesystem::path& path) {
    const std::filesystem::path target = resolve_target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // A save writes a temporary file into the folder and renames it over the vault.
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void VaultContainer::_require_open() const {
    if (!_file_handle) {
        throw ContainerError("File not opened");
    }
}

void VaultContainer::_require_key() const {
    if (!_key) {
        throw ContainerError("No key: the vault was not loaded");
    }
}

void VaultContainer::_require_writable() const {
    if (_read_only) {
        throw VaultReadOnlyError();
    }
}

void VaultContainer::_check_unchanged() const {
    const auto now = FileIdentity::of_path(_target_path);
    if (!_identity || !now || !(*now == *_identity)) {
        throw ContainerError(CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
}

void VaultContainer::_adopt_new_file(int old_fd) noexcept {
    // The descriptor changes only at the rename, to the new file's; both were open at once, so
    // the numbers differ.
    if (_file_handle.get() != old_fd) {
        _identity = FileIdentity::of_fd(_file_handle.get());
    }
}

}  // namespace dolbrix
