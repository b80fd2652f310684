#include "core/io/extract_batch.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <set>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/error.h"

namespace dolbrix::io {
namespace {

namespace fs = std::filesystem;

// Two for each file (itself and its folder), in each of two batches.
constexpr std::size_t kDescriptorsPerFile = 4;
// Left to everything else the process opens meanwhile: the vault, a folder being swept or
// walked, what the window or a library holds.
constexpr std::size_t kReservedDescriptors = 64;

std::string absolute_normal(const fs::path& path) {
    std::error_code error;
    const fs::path whole = fs::absolute(path, error);
    return (error ? path : whole).lexically_normal().native();
}

// The descriptors open in this process, or a guess where /proc cannot tell.
std::size_t open_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return kReservedDescriptors;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

// Whether syncfs() tells of a write that failed: only since Linux 5.8, before which it answered
// success whatever happened to the bytes.
bool syncfs_reports_errors() {
    static const bool reports = [] {
        utsname system{};
        unsigned major = 0;
        unsigned minor = 0;
        return ::uname(&system) == 0 && std::sscanf(system.release, "%u.%u", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
}

}  // namespace

std::size_t batch_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kBatchFiles;
    }
    const std::size_t allowed = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = open_descriptors() + kReservedDescriptors;
    const std::size_t free = allowed > used ? allowed - used : 0;
    return std::clamp<std::size_t>(free / kDescriptorsPerFile, 1, kBatchFiles);
}

PlacingBatch::PlacingBatch(std::size_t max_files, std::uint64_t max_bytes)
    : max_files_(std::max<std::size_t>(max_files, 1)), max_bytes_(max_bytes) {}

void PlacingBatch::add(PendingFile file, std::size_t id, const fs::path& destination) {
    bytes_ += file.size();
    destinations_.insert(absolute_normal(destination));
    struct stat folder {};
    const bool known = ::fstat(file.folder(), &folder) == 0;
    files_.push_back({std::move(file), id, destination, known ? folder.st_dev + 1 : 0,
                      known ? folder.st_ino : 0});
}

bool PlacingBatch::full() const noexcept {
    return files_.size() >= max_files_ || bytes_ >= max_bytes_;
}

bool PlacingBatch::touches(const fs::path& destination) const {
    if (destinations_.empty()) {
        return false;
    }
    // The destination itself and every folder above it.
    for (fs::path at(absolute_normal(destination)); !at.empty(); at = at.parent_path()) {
        if (destinations_.count(at.native()) != 0) {
            return true;
        }
        if (at == at.parent_path()) {
            break;
        }
    }
    return false;
}

void PlacingBatch::sync_bytes() {
    // Every file's bytes on disk first: the first sync that fails ends the batch there.
    bool file_systems_synced = false;
    try {
        file_systems_synced = files_.size() >= kFileSystemSyncFiles && sync_file_systems();
    } catch (...) {
        sync_failure_ = std::current_exception();
        return;
    }
    for (; synced_ < files_.size(); ++synced_) {
        try {
            files_[synced_].file.sync_bytes(file_systems_synced);
        } catch (...) {
            sync_failure_ = std::current_exception();
            return;
        }
    }
}

void PlacingBatch::start_sync() {
    assert(!sync_started_);
    sync_started_ = true;
    if (files_.empty()) {
        return;
    }
    try {
        syncing_ = secure_async([this] { sync_bytes(); });
    } catch (const std::system_error&) {
        sync_bytes();  // no thread to be had: synced here
    }
}

void PlacingBatch::place_all(const std::function<void(std::size_t)>& named) {
    if (!sync_started_) {
        sync_started_ = true;
        sync_bytes();
    }
    if (syncing_.valid()) {
        syncing_.get();  // sync_bytes keeps its failures to itself
    }
    std::exception_ptr failure = sync_failure_;
    const std::size_t synced = synced_;
    // Then the names, in order; a failure here comes before any of a later file's sync.
    std::set<std::pair<std::uint64_t, std::uint64_t>> folders_seen;
    std::vector<const Entry*> folders;
    for (std::size_t i = 0; i < synced; ++i) {
        try {
            files_[i].file.take_name();
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        const Entry& entry = files_[i];
        if (entry.folder_device == 0 ||
            folders_seen.insert({entry.folder_device, entry.folder_inode}).second) {
            folders.push_back(&entry);
        }
        if (named) {
            try {
                named(files_[i].id);
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
    }
    // The names made durable, as a crash could otherwise undo them.
    for (const Entry* entry : folders) {
        if (const int error = sync_folder(entry->file.folder()); error != 0 && !failure) {
            failure = std::make_exception_ptr(
                SystemCallError("cannot sync the folder of " + entry->destination.string() + ": " +
                                    std::system_category().message(error),
                                error));
        }
    }
    files_.clear();
    destinations_.clear();
    bytes_ = 0;
    synced_ = 0;
    sync_failure_ = nullptr;
    sync_started_ = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool PlacingBatch::sync_file_systems() {
    if (!syncfs_reports_errors() || std::any_of(files_.begin(), files_.end(), [](const Entry& e) {
            return e.folder_device == 0;
        })) {
        return false;
    }
    std::set<std::uint64_t> devices;
    for (const Entry& entry : files_) {
        if (!devices.insert(entry.folder_device).second) {
            continue;
        }
        int rc = 0;
        while ((rc = ::syncfs(entry.file.folder())) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            // Which file's bytes it could not write is not told: the batch fails at its first.
            throw SystemCallError("cannot write " + files_.front().destination.string() + ": " +
                                      std::system_category().message(errno),
                                  errno);
        }
    }
    return true;
}

}  // namespace dolbrix::io
