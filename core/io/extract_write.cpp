#include "core/io/extract_write.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/io/fd_io.h"
#include "core/io/file_name.h"
#include "core/io/unique_fd.h"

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

// The folder the bytes go to, opened. As much of it as exists is opened the way the caller
// named it (a folder reached through a link is the caller's choice); from the first missing
// component on, each is created and entered with O_NOFOLLOW, so whoever swaps a link in for a
// folder made here cannot steer the write elsewhere.
UniqueFd open_folder(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    UniqueFd whole(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (whole) {
        return whole;
    }
    if (errno != ENOENT) {
        fail("cannot open folder " + dir.string(), errno);
    }
    UniqueFd current(::open(dir.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        fail("cannot open folder " + dir.string(), errno);
    }
    fs::path walked = dir.root_path();
    bool creating = false;
    for (const fs::path& part : dir.relative_path()) {
        const std::string& name = part.native();
        if (name.empty()) {
            continue;  // a trailing "/"
        }
        walked /= part;
        if (!creating) {
            const int next =
                ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next >= 0) {
                current.reset(next);
                continue;
            }
            if (errno != ENOENT) {
                fail("cannot open folder " + walked.string(), errno);
            }
            creating = true;
        }
        if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("cannot create folder " + walked.string(), errno);
        }
        const int next =
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            fail("cannot open folder " + walked.string(), errno);
        }
        current.reset(next);
    }
    return current;
}

std::string random_temp_name() {
    std::uint8_t random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        fail("cannot draw a temporary file name", errno);
    }
    static const char* hex = "0123456789abcdef";
    std::string name = ".dolbrix-";
    for (const std::uint8_t b : random) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + ".part";
}

// The temporary file in the folder: removed again unless it took its final name.
struct TempFile {
    int dir_fd = -1;
    std::string name;
    UniqueFd fd;
    bool renamed = false;
    ~TempFile() {
        if (!name.empty() && !renamed) {
            fd.reset();
            ::unlinkat(dir_fd, name.c_str(), 0);
        }
    }
};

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

void write_extracted_file(const fs::path& folder, const std::string& name, ByteView bytes,
                          ExistingEntry existing, const BytesDone& written) {
    write_extracted_file(
        folder, name,
        [bytes](const std::function<void(ByteView)>& write) {
            for (std::size_t at = 0; at < bytes.size(); at += kWriteStep) {
                write(bytes.subspan(at, std::min(kWriteStep, bytes.size() - at)));
            }
        },
        existing, written);
}

struct PendingFile::State {
    UniqueFd dir;  // before `temp`, which refers to it and goes first
    TempFile temp;
    std::string name;
    fs::path shown;
    ExistingEntry existing = ExistingEntry::replace;
};

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&&) noexcept = default;
PendingFile::~PendingFile() = default;

PendingFile write_pending_file(const fs::path& folder, const std::string& name,
                               const ByteSource& produce, ExistingEntry existing,
                               const BytesDone& written) {
    assert(!file_name_problem(name) && name.find('/') == std::string::npos);
    auto state = std::make_unique<PendingFile::State>();
    state->name = name;
    state->shown = folder / name;
    state->existing = existing;
    state->dir = open_folder(folder);
    const fs::path& shown = state->shown;
    TempFile& temp = state->temp;
    temp.dir_fd = state->dir.get();
    for (int attempt = 0; !temp.fd; ++attempt) {
        std::string candidate = random_temp_name();
        const int fd = ::openat(temp.dir_fd, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temp.name = std::move(candidate);
            temp.fd.reset(fd);
        } else if (errno != EEXIST || attempt + 1 == kTempAttempts) {
            fail("cannot create a temporary file for " + shown.string(), errno);
        }
    }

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
    if (unsynced > 0) {
        start_writeback();
    }
    return PendingFile(std::move(state));
}

void PendingFile::place() {
    assert(state_ && state_->temp.fd);
    State& s = *state_;
    const fs::path& shown = s.shown;
    // Synced before it takes the name, so that a crash leaves the old file or the whole new one.
    int rc = 0;
    do {
        rc = ::fsync(s.temp.fd.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        fail("cannot write " + shown.string(), errno);
    }
    // On disk now, its pages in the page cache are only a copy: given back at once, so that an
    // extraction of many GiB takes no memory from everything else, and the next file's writes
    // land in pages the machine has touched already (fresh pages cost a virtual machine far more
    // than the copy).
    (void)::posix_fadvise(s.temp.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (::close(s.temp.fd.release()) != 0) {
        fail("cannot write " + shown.string(), errno);
    }
    if (s.existing == ExistingEntry::keep) {
        if (const int error = take_free_name(s.dir.get(), s.temp.name, s.name); error == EEXIST) {
            throw std::runtime_error(shown.string() + " already exists");
        } else if (error != 0) {
            fail("cannot create " + shown.string(), error);
        }
    } else if (::renameat(s.dir.get(), s.temp.name.c_str(), s.dir.get(), s.name.c_str()) != 0) {
        fail("cannot replace " + shown.string(), errno);
    }
    s.temp.renamed = true;
}

void write_extracted_file(const fs::path& folder, const std::string& name,
                          const ByteSource& produce, ExistingEntry existing,
                          const BytesDone& written) {
    write_pending_file(folder, name, produce, existing, written).place();
}

}  // namespace dolbrix::io
