#include "core/io/extract_write.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/io/fd_io.h"
#include "core/io/file_name.h"
#include "core/io/part_files.h"
#include "core/io/unique_fd.h"
#include "core/io/unnamed_file.h"

namespace dolbrix::io {
namespace {

namespace fs = std::filesystem;

constexpr int kTempAttempts = 16;
constexpr std::size_t kWriteStep = std::size_t{8} << 20;
// Written bytes are handed to the kernel's writeback after every this many: a file of a few MiB
// is then mostly on its way to disk by the time its sync waits for it.
constexpr std::size_t kWritebackStep = std::size_t{1} << 20;

[[noreturn]] void fail(const std::string& what, int error) {
    throw SystemCallError(what + ": " + std::system_category().message(error), error);
}

std::function<int(const fs::path&)>& sync_fault_hook() {
    static std::function<int(const fs::path&)> hook;
    return hook;
}

// The file being written: unnamed where the file system allows, else under a hidden name of
// the pattern that part_files.h describes, flocked for as long as it has that name. Removed again
// unless it took its final name; the name goes before the lock, so no sweep can find it unlocked.
struct TempFile {
    int dir_fd = -1;
    std::string name;  // empty while the file has no name
    UniqueFd fd;
    bool unnamed = false;
    bool renamed = false;
    bool name_replaced = false;  // it took its name by a rename, over another entry
    ~TempFile() {
        if (!name.empty() && !renamed) {
            ::unlinkat(dir_fd, name.c_str(), 0);
        }
        fd.reset();
    }
};

// A named temporary file, for a file system without unnamed files: created new, then locked;
// a sweep that locked it first is about to remove it, and one that removed it before the lock
// left us a file without the name, so either way another name is tried.
void create_named(TempFile& temp, const fs::path& shown) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string candidate = part_file_name();
        UniqueFd fd(::openat(temp.dir_fd, candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            fail("cannot create a temporary file for " + shown.string(), errno);
        }
        struct stat opened {};
        struct stat named {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &opened) != 0 ||
            ::fstatat(temp.dir_fd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            continue;
        }
        temp.name = std::move(candidate);
        temp.fd = std::move(fd);
        return;
    }
    fail("cannot create a temporary file for " + shown.string(), EEXIST);
}

void create_temp(TempFile& temp, const fs::path& shown) {
    const int fd = open_unnamed(temp.dir_fd, O_WRONLY);
    if (fd < 0) {
        if (!unnamed_unsupported(errno)) {
            fail("cannot create a temporary file for " + shown.string(), errno);
        }
        create_named(temp, shown);
        return;
    }
    temp.fd.reset(fd);
    temp.unnamed = true;
    // Locked before it may get a hidden name on its way to the final one.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
}

// Gives the unnamed file a hidden name of the pattern. Returns 0 or the errno.
int link_hidden(TempFile& temp) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string candidate = part_file_name();
        if (link_unnamed(temp.fd.get(), temp.dir_fd, candidate) == 0) {
            temp.name = std::move(candidate);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// Gives the temporary file the name `to` only if no entry holds that name: one rename that
// refuses an existing name, or, where the file system has no such rename, a hard link (which
// never replaces) and the removal of the temporary name. Returns 0 or the errno.
int take_free_name(int dir_fd, const std::string& from, const std::string& to) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) {
        return errno;
    }
    ::unlinkat(dir_fd, from.c_str(), 0);
    return 0;
}

}  // namespace

int sync_folder(int dir_fd) {
    int rc = 0;
    do {
        rc = ::fsync(dir_fd);
    } while (rc != 0 && errno == EINTR);
    // A file system that cannot sync folders has nothing more to make durable.
    return rc == 0 || errno == EINVAL || errno == ENOTSUP ? 0 : errno;
}

void set_sync_fault_hook(std::function<int(const fs::path&)> hook) {
    sync_fault_hook() = std::move(hook);
}

void write_extracted_file(const fs::path& folder, const std::string& name, ByteView bytes,
                          ExistingEntry existing, const BytesDone& written,
                          const fs::path& within) {
    write_extracted_file(
        folder, name,
        [bytes](const std::function<void(ByteView)>& write) {
            for (std::size_t at = 0; at < bytes.size(); at += kWriteStep) {
                write(bytes.subspan(at, std::min(kWriteStep, bytes.size() - at)));
            }
        },
        existing, written, within);
}

struct PendingFile::State {
    UniqueFd dir;  // before `temp`, which refers to it and goes first
    TempFile temp;
    std::string name;
    fs::path shown;
    ExistingEntry existing = ExistingEntry::replace;
    bool synced = false;
    std::uint64_t size = 0;
};

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&&) noexcept = default;
PendingFile::~PendingFile() = default;

PendingFile write_pending_file(const fs::path& folder, const std::string& name,
                               const ByteSource& produce, ExistingEntry existing,
                               const BytesDone& written, const fs::path& within) {
    assert(!file_name_problem(name) && name.find('/') == std::string::npos);
    auto state = std::make_unique<PendingFile::State>();
    state->name = name;
    state->shown = folder / name;
    state->existing = existing;
    state->dir = open_folder(folder, within);
    const fs::path& shown = state->shown;
    TempFile& temp = state->temp;
    temp.dir_fd = state->dir.get();
    sweep_part_leftovers(temp.dir_fd);
    create_temp(temp, shown);

    // In steps, each handed to the kernel's writeback at once (only a hint), so that the progress
    // shown follows the disk and the sync at place() finds little left to do.
    std::uint64_t at = 0;
    std::uint64_t unsynced = 0;  // written since the last hint, from `at - unsynced` on
    const auto start_writeback = [&] {
        (void)::sync_file_range(temp.fd.get(), static_cast<off_t>(at - unsynced),
                                static_cast<off_t>(unsynced), SYNC_FILE_RANGE_WRITE);
        unsynced = 0;
    };
    produce([&](ByteView step) {
        if (const int error = write_all(temp.fd.get(), step); error != 0) {
            fail("cannot write " + shown.string(), error);
        }
        at += step.size();
        unsynced += step.size();
        if (unsynced >= kWritebackStep) {
            start_writeback();
        }
        if (written) {
            written(step.size());
        }
    });
    // A small file's last bytes are left to the sync: handed over one file at a time, the
    // writes of many small files would go to the device one by one instead of together.
    if (unsynced > 0 && at >= kWritebackStep) {
        start_writeback();
    }
    state->size = at;
    return PendingFile(std::move(state));
}

void PendingFile::place() {
    sync_bytes();
    take_name();
    // Until the folder is synced, a crash could bring the hidden name back in place of the new.
    State& s = *state_;
    if (s.temp.name_replaced) {
        if (const int error = sync_folder(s.temp.dir_fd); error != 0) {
            fail("cannot sync the folder of " + s.shown.string(), error);
        }
    }
}

void PendingFile::sync_bytes(bool file_system_synced) {
    assert(state_ && state_->temp.fd && !state_->synced);
    State& s = *state_;
    // Synced before it takes the name, so that a crash leaves the old file or the whole new one.
    int rc = 0;
    if (const auto& hook = sync_fault_hook(); hook && (rc = hook(s.shown)) != 0) {
        fail("cannot write " + s.shown.string(), rc);
    }
    while (!file_system_synced && (rc = ::fsync(s.temp.fd.get())) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        fail("cannot write " + s.shown.string(), errno);
    }
    s.synced = true;
    // On disk now, its pages in the page cache are only a copy: given back at once, so that an
    // extraction of many GiB takes no memory from everything else, and the next file's writes
    // land in pages the machine has touched already (fresh pages cost a virtual machine far more
    // than the copy).
    (void)::posix_fadvise(s.temp.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

int PendingFile::folder() const {
    assert(state_);
    return state_->dir.get();
}

std::uint64_t PendingFile::size() const {
    assert(state_);
    return state_->size;
}

void PendingFile::take_name() {
    assert(state_ && state_->temp.fd && state_->synced);
    State& s = *state_;
    const fs::path& shown = s.shown;
    TempFile& temp = s.temp;
    if (s.existing == ExistingEntry::keep) {
        // An unnamed file is linked onto the name, which never replaces; a named one is moved.
        const int error = temp.unnamed
                              ? (link_unnamed(temp.fd.get(), temp.dir_fd, s.name) == 0 ? 0 : errno)
                              : take_free_name(temp.dir_fd, temp.name, s.name);
        if (error == EEXIST) {
            throw std::runtime_error(shown.string() + " already exists");
        } else if (error != 0) {
            fail("cannot create " + shown.string(), error);
        }
        temp.renamed = true;
        temp.fd.reset();
        return;
    }
    // A free name is simply taken, as by a keeping write. Replacing an entry takes a rename,
    // which needs a name to move: a hidden one for an unnamed file.
    if (temp.unnamed) {
        if (link_unnamed(temp.fd.get(), temp.dir_fd, s.name) == 0) {
            temp.renamed = true;
            temp.fd.reset();
            return;
        }
        if (errno != EEXIST) {
            fail("cannot replace " + shown.string(), errno);
        }
        if (const int error = link_hidden(temp); error != 0) {
            fail("cannot replace " + shown.string(), error);
        }
    }
    if (::renameat(temp.dir_fd, temp.name.c_str(), temp.dir_fd, s.name.c_str()) != 0) {
        fail("cannot replace " + shown.string(), errno);
    }
    temp.renamed = true;
    temp.name_replaced = true;
    temp.fd.reset();
}

void write_extracted_file(const fs::path& folder, const std::string& name,
                          const ByteSource& produce, ExistingEntry existing,
                          const BytesDone& written, const fs::path& within) {
    write_pending_file(folder, name, produce, existing, written, within).place();
}

}  // namespace dolbrix::io
