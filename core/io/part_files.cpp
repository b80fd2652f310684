#include "core/io/part_files.h"

#include "core/io/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix::io {
namespace {

constexpr std::string_view kPrefix = ".dolbrix-";
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomBytes = 8;
constexpr std::size_t kHexDigits = 2 * kRandomBytes;

bool is_lower_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The names in the folder that fit the pattern; the folder's own descriptor stays with the
// caller (the stream reads through a duplicate). `entries` gets the number of entries seen.
std::vector<std::string> matching_names(int dir_fd, std::size_t& entries) {
    std::vector<std::string> names;
    entries = 0;
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    // A duplicate shares the position: read from the start.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        ++entries;
        if (is_part_file_name(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` if it is a leftover as remove_part_leftovers defines one.
bool remove_if_left_over(int dir_fd, const std::string& name) {
    // O_NOFOLLOW: a link of that name fails to open and stays; O_NONBLOCK: a FIFO of that name
    // cannot hold the sweep up.
    const UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != ::geteuid()) {
        return false;
    }
    // Held by its writer while it is being written; a killed writer's lock went with it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // The name must still lead to the file locked: whatever took its place is not ours to judge.
    struct stat named {};
    if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(opened, named)) {
        return false;
    }
    return ::unlinkat(dir_fd, name.c_str(), 0) == 0;
}

struct FolderRecord {
    std::size_t entries = 0;  // at its last sweep
    std::size_t written = 0;  // files written into it since
};

// Every leftover in the folder removed; `entries` gets the number of entries it held.
std::size_t sweep(int dir_fd, std::size_t& entries) {
    std::size_t removed = 0;
    for (const std::string& name : matching_names(dir_fd, entries)) {
        removed += remove_if_left_over(dir_fd, name) ? 1 : 0;
    }
    return removed;
}

using FolderKey =
    std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>;

constexpr std::size_t kFoldersRemembered = 4096;

}  // namespace

std::string part_file_name() {
    std::uint8_t random[kRandomBytes];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        throw std::runtime_error("cannot draw a temporary file name: " +
                                 std::system_category().message(errno));
    }
    static const char* hex = "0123456789abcdef";
    std::string name(kPrefix);
    for (const std::uint8_t b : random) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    name += kSuffix;
    return name;
}

bool is_part_file_name(std::string_view name) noexcept {
    if (name.size() != kPrefix.size() + kHexDigits + kSuffix.size() ||
        name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(kPrefix.size() + kHexDigits) != kSuffix) {
        return false;
    }
    const std::string_view digits = name.substr(kPrefix.size(), kHexDigits);
    return std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

std::size_t remove_part_leftovers(int dir_fd) {
    std::size_t entries = 0;
    return sweep(dir_fd, entries);
}

void sweep_part_leftovers(int dir_fd) {
    // A folder is known by its inode and, where the file system records it, its birth time: a
    // folder made later in the place of a removed one may get the same inode number.
    struct statx folder {};
    if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &folder) != 0) {
        return;
    }
    const bool born = (folder.stx_mask & STATX_BTIME) != 0;
    const FolderKey key{folder.stx_dev_major, folder.stx_dev_minor, folder.stx_ino,
                        born ? folder.stx_btime.tv_sec : 0, born ? folder.stx_btime.tv_nsec : 0};
    static std::mutex mutex;
    static std::map<FolderKey, FolderRecord> folders;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = folders.find(key);
        if (found != folders.end() && ++found->second.written < found->second.entries) {
            return;
        }
        if (found == folders.end() && folders.size() >= kFoldersRemembered) {
            folders.clear();
        }
        // Recorded before the sweep, so that writers into the same folder meanwhile go on.
        folders[key] = FolderRecord{~std::size_t{0}, 0};
    }
    std::size_t entries = 0;
    sweep(dir_fd, entries);
    const std::lock_guard<std::mutex> lock(mutex);
    folders[key] = FolderRecord{entries, 0};
}

}  // namespace dolbrix::io
