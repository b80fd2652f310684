#include "core/io/atomic_file.h"

#include "core/call_size.h"
#include "core/error.h"
#include "core/io/fd_io.h"
#include "core/io/unnamed_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {

int FileOps::create_unnamed(const std::string& dir) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return -1;
    }
    return io::open_unnamed(folder.get(), O_RDWR);
}

int FileOps::link_unnamed(int fd, const std::string& path) {
    return io::link_unnamed(fd, AT_FDCWD, path);
}

int FileOps::create_temp(std::string& path_template) {
    return ::mkostemp(path_template.data(), O_CLOEXEC);
}

ssize_t FileOps::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileOps::fsync(int fd) {
    return ::fsync(fd);
}

ssize_t FileOps::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset);
}

int FileOps::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int FileOps::fdatasync(int fd) {
    return ::fdatasync(fd);
}

void FileOps::start_writeback(int fd, std::uint64_t offset, std::size_t size) {
    // Failure costs only the overlap; the fsync that follows is what makes the file durable.
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                            SYNC_FILE_RANGE_WRITE);
}

int FileOps::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int FileOps::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int FileOps::fsync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    int rc = ::fsync(fd.get());
    // A file system that cannot sync folders has nothing more to make durable.
    if (rc != 0 && (errno == EINVAL || errno == ENOTSUP)) {
        rc = 0;
    }
    const int saved = errno;  // the caller reports the sync's error, not the close's
    fd.reset();
    errno = saved;
    return rc;
}

std::shared_ptr<FileOps> default_file_ops() {
    static const std::shared_ptr<FileOps> ops = std::make_shared<FileOps>();
    return ops;
}

namespace {

constexpr std::size_t kMaxName = 255;

[[noreturn]] void step_failed(const char* step, int err) {
    throw AtomicWriteError(std::string(step) + ": " + system_text(err), reason_of_errno(err));
}

// Removes the temporary file unless it was renamed; closes its descriptor unless handed on.
struct TempFile {
    std::string path;
    UniqueFd fd;
    bool keep = false;
    ~TempFile() {
        if (!keep && !path.empty()) {
            fd.reset();
            ::unlink(path.c_str());
        }
    }
};

const std::string kTempMarker = ".tmp-";
constexpr std::size_t kRandomChars = 6;  // the X's that mkstemp replaces

// The name of a temporary file without its random part; `cut` tells whether the vault's name had
// to be shortened for it.
std::string temp_name_prefix(const std::filesystem::path& target, bool& cut) {
    std::string name = target.filename().string();
    const std::size_t room = kMaxName - 1 - kTempMarker.size() - kRandomChars;
    cut = name.size() > room;
    if (cut) {
        name.resize(room);
    }
    return "." + name + kTempMarker;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path dir = target.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

bool is_mkstemp_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A temporary name as mkstemp would make from the template, for an unnamed file's link.
std::string random_temp_path(const std::filesystem::path& target) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t random[kRandomChars];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        step_failed("cannot name temporary file", errno);
    }
    std::string path = temp_path_template(target);
    const std::size_t at = path.size() - kRandomChars;
    for (std::size_t i = 0; i < kRandomChars; ++i) {
        path[at + i] = alphabet[random[i] % (sizeof alphabet - 1)];
    }
    return path;
}

constexpr int kLinkAttempts = 16;

// The new file: unnamed where the folder allows it, else mkstemp's.
void create_new_file(const std::filesystem::path& target, FileOps& ops, TempFile& temp,
                     bool& unnamed) {
    int fd = ops.create_unnamed(folder_of(target).string());
    unnamed = fd >= 0;
    if (fd < 0) {
        if (!io::unnamed_unsupported(errno)) {
            step_failed("cannot create temporary file", errno);
        }
        std::string tmpl = temp_path_template(target);
        fd = ops.create_temp(tmpl);
        if (fd < 0) {
            step_failed("cannot create temporary file", errno);
        }
        temp.path = tmpl;
    }
    temp.fd.reset(fd);
}

// Gives the complete unnamed file a fresh temporary name, from which it is renamed.
void name_unnamed(const std::filesystem::path& target, FileOps& ops, TempFile& temp) {
    for (int attempt = 0;; ++attempt) {
        std::string path = random_temp_path(target);
        if (ops.link_unnamed(temp.fd.get(), path) == 0) {
            temp.path = std::move(path);
            return;
        }
        if (errno != EEXIST || attempt + 1 == kLinkAttempts) {
            step_failed("cannot name temporary file", errno);
        }
    }
}

}  // namespace

std::string temp_path_template(const std::filesystem::path& target) {
    bool cut = false;
    const std::string prefix = temp_name_prefix(target, cut);
    return (folder_of(target) / (prefix + std::string(kRandomChars, 'X'))).string();
}

std::size_t remove_stale_temp_files(const std::filesystem::path& target) {
    bool cut = false;
    const std::string prefix = temp_name_prefix(target, cut);
    if (cut) {
        return 0;
    }
    UniqueFd dir_handle(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_handle) {
        return 0;
    }
    DIR* dir = ::fdopendir(dir_handle.get());
    if (dir == nullptr) {
        return 0;
    }
    // From here the folder stream owns the descriptor; closedir closes it.
    const int dir_fd = dir_handle.release();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + kRandomChars ||
            name.substr(0, prefix.size()) != prefix ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         is_mkstemp_char)) {
            continue;
        }
        stale.emplace_back(name);
    }
    std::size_t removed = 0;
    for (const std::string& name : stale) {
        // Looked at without following links, through the folder's descriptor: a link named like
        // a temporary file, or whatever it points to, is never touched.
        struct stat st {};
        // Another user's file of that name is none of ours, whatever it is called.
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

void replace_file(const std::filesystem::path& target, ByteView data, mode_t mode, FileOps& ops,
                  UniqueFd& new_file) {
    replace_file_streamed(
        target, [data](const ContentWriter& write) { write(data); }, mode, ops, new_file);
}

void replace_file_streamed(const std::filesystem::path& target,
                           const std::function<void(const ContentWriter&)>& produce, mode_t mode,
                           FileOps& ops, UniqueFd& new_file,
                           const std::function<void()>& before_rename) {
    TempFile temp;
    bool unnamed = false;
    create_new_file(target, ops, temp, unnamed);
    const int fd = temp.fd.get();

    std::uint64_t written = 0;
    produce([&ops, fd, &written](ByteView data) {
        const int error =
            io::write_all_with(data.size(), MAX_CALL_BYTES, [&](std::uint64_t done, std::size_t n) {
                const ssize_t w = ops.write(fd, data.data() + done, n);
                if (w == 0) {
                    // A file that takes no more bytes has run out of room.
                    errno = ENOSPC;
                    return ssize_t{-1};
                }
                return w;
            });
        if (error != 0) {
            step_failed("cannot write temporary file", error);
        }
        ops.start_writeback(fd, written, data.size());
        written += data.size();
    });
    if (ops.fchmod(fd, mode) != 0) {
        step_failed("cannot set permissions of temporary file", errno);
    }
    // The sync after the permission change makes both the content and the mode durable before
    // the new file takes the vault's name.
    int rc = 0;
    do {
        rc = ops.fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        step_failed("cannot sync temporary file", errno);
    }
    if (before_rename) {
        before_rename();
    }
    // Named only now, complete and synced: a kill before leaves nothing behind, and one between
    // here and the rename leaves a file that remove_stale_temp_files recognises.
    if (unnamed) {
        name_unnamed(target, ops, temp);
    }
    if (ops.rename(temp.path, target.string()) != 0) {
        step_failed("cannot replace vault file", errno);
    }
    temp.keep = true;
    new_file = std::move(temp.fd);

    if (ops.fsync_dir(folder_of(target).string()) != 0) {
        step_failed("cannot sync folder", errno);
    }
}

}  // namespace dolbrix
