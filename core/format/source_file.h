#pragma once
// A file added to the vault but not yet saved, held as where it lies instead of its bytes: its
// path, what it was when it was read (device and inode, size, modification time) and a keyed tag
// of each CHUNK of its bytes. A save (or an extraction before it) opens the path again and hands
// on only bytes that are those read at the add; so an add costs a chunk of memory, not the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/crypto/gcm_stream.h"
#include "core/memory/secure_buffer.h"
#include "core/progress.h"

namespace dolbrix {

class SourceFile {
  public:
    // Each chunk is tagged on its own, so any range is checked by the chunks that hold it,
    // whatever order a save reads them in. The pieces a save cuts a file into are as long.
    static constexpr std::uint64_t CHUNK = std::uint64_t{1} << 20;

    // Reads the regular file at `path` once, to its size at the open, each step's length told to
    // `read`. Fails as io::open_regular_file does, with SystemCallError for a failed read, and
    // with std::runtime_error when the file changes while it is read.
    static std::shared_ptr<SourceFile> read_from(const std::filesystem::path& path,
                                                 const BytesDone& read = {});

    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile();

    std::uint64_t size() const noexcept { return size_; }

    // Hands the bytes [at, at + size) (within the file) to `sink` in order, a chunk at a time,
    // each checked against its tag first. A file that is not the one read at the add (another
    // inode, size or modification time, other bytes, gone or unreadable) fails with
    // ContainerError "PATH changed since it was added" (ErrorReason::source_changed), after the
    // chunks before the changed one have been handed on. Safe from several threads at once.
    void read(std::uint64_t at, std::uint64_t size,
              const std::function<void(ByteView)>& sink) const;

    // The end of a session: the path and the tags are overwritten; nothing can be read after.
    void wipe() noexcept;

  private:
    SourceFile() = default;
    [[noreturn]] void changed() const;

    SecureString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::uint64_t size_ = 0;
    struct timespec modified_ {};
    std::vector<PieceTag> tags_;  // one per CHUNK, the last perhaps shorter
};

}  // namespace dolbrix
