#pragma once
// Many extracted files taken to disk together, for the cost of a few syncs per batch where one
// file after the other costs a few each: the files are written first (each a PendingFile), then
// the bytes of all are synced, then they take their names in the order they came, and last each
// folder they went to is synced once. Every file still takes its name only once its bytes are
// durable, and a failure leaves the files before it named and nothing of it or after it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/io/extract_write.h"
#include "core/memory/secure_thread.h"

namespace dolbrix::io {

// The most files one batch holds; each holds two descriptors (the file and its folder) until
// the batch is placed.
inline constexpr std::size_t kBatchFiles = 256;
// The bytes after which a batch is placed, so that little is left to sync at once and the page
// cache holds at most this much of the batch unsynced.
inline constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;

// From this many files on, a batch is synced by syncing each file system it went to once
// (syncfs) instead of file by file: each file's sync makes the device flush its cache, which for
// small files costs far more than writing them, while a file system's sync flushes once. It also
// writes out whatever else is waiting for that file system, which a batch of a few large files
// is not made to wait for.
inline constexpr std::size_t kFileSystemSyncFiles = 16;

// How many files a batch may hold in this process now: kBatchFiles, or fewer when the
// descriptors that the process may still open (RLIMIT_NOFILE less those open, and a reserve for
// the rest of the program) are too few for two batches (one syncing while the next is written)
// of two each; never less than one.
std::size_t batch_file_limit();

class PlacingBatch {
  public:
    explicit PlacingBatch(std::size_t max_files = batch_file_limit(),
                          std::uint64_t max_bytes = kBatchBytes);

    // Adds a written file, whose destination is `destination`; `id` is what it is told by when it
    // has its name.
    void add(PendingFile file, std::size_t id, const std::filesystem::path& destination);
    // Whether it holds as many files or bytes as it may: it is to be placed before more are added.
    bool full() const noexcept;
    bool empty() const noexcept { return files_.empty(); }
    // Whether writing a file at `destination` could see what placing the batch changes: it names
    // a destination of the batch, or a path inside one. Such a file is written only after the
    // batch is placed, so that it finds the destination as one file after the other would.
    bool touches(const std::filesystem::path& destination) const;

    // Starts syncing every file's bytes (see kFileSystemSyncFiles) on a thread of its own (here
    // and now where no thread is to be had), so that the caller can write the next batch
    // meanwhile. At most once, and nothing is added afterwards.
    void start_sync();
    // Syncs every file's bytes, or waits for the sync that start_sync began, then gives each its
    // name in the order added, telling `named(id)` right after (before the next takes its name),
    // then syncs each folder named into once. When a file's sync or name fails (or `named` throws),
    // the files before it keep their names, it and those after are removed, the folders are still
    // synced, and its error is thrown; a folder that cannot be synced fails the batch once all of
    // it has its names. Empty afterwards, either way.
    void place_all(const std::function<void(std::size_t)>& named);

  private:
    struct Entry {
        PendingFile file;
        std::size_t id;
        std::filesystem::path destination;
        std::uint64_t folder_device = 0;  // 0: unknown
        std::uint64_t folder_inode = 0;
    };
    // Syncs the file systems of the batch; false when it cannot be done so (nothing was synced).
    bool sync_file_systems();
    std::size_t max_files_;
    std::uint64_t max_bytes_;
    std::uint64_t bytes_ = 0;
    std::vector<Entry> files_;
    std::unordered_set<std::string> destinations_;  // absolute and normal
    // Written by the sync, read once it is done.
    std::size_t synced_ = 0;  // how many of the first files are on disk
    std::exception_ptr sync_failure_;
    bool sync_started_ = false;
    SecureTask<void> syncing_;  // last, so that it is waited for before the files go
    void sync_bytes();
};

}  // namespace dolbrix::io
