#pragma once
// The stored files' bytes as one sequence, held in runs: bytes in memory (small files added since
// the last save, or the whole content of a stream that cannot be read back piece by piece),
// larger files added since the last save as the source files they are read from again (see
// SourceFile), and pieces still in the vault file, read back, checked and inflated only when they
// are needed. So memory grows with the small files added, not with the vault nor with a large
// file: after a save every byte is in the vault file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/format/piece_file.h"
#include "core/format/pieces.h"
#include "core/format/source_file.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

class StoredBlob {
  public:
    StoredBlob() = default;
    // Bytes held in memory.
    explicit StoredBlob(SecureBytes bytes);
    // The pieces `locations` of `file`, one after the other, in the order they tile the blob.
    StoredBlob(std::shared_ptr<const PieceSource> file, std::vector<pieces::Location> locations);

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Appends a copy of `bytes` and gives that copy, valid until the blob next changes.
    ByteView append(ByteView bytes);
    // Appends the whole of `file`, read from it whenever it is needed.
    void append(std::shared_ptr<SourceFile> file);
    // Removes [at, at + size), which lies within the blob. Allocates nothing when it is the
    // blob's tail.
    void cut(std::uint64_t at, std::uint64_t size);
    struct Range {
        std::uint64_t at = 0;
        std::uint64_t size = 0;
    };
    // Removes every range at once: ascending, not overlapping, each within the blob.
    void cut_all(const std::vector<Range>& ranges);

    // Hands the bytes [at, at + size) to `sink` in order, in spans valid for the call only. The
    // pieces still in the file are read back one at a time and checked before anything of them
    // is handed on; a piece that is no longer the one opened fails with ContainerError, and so
    // does a source file that is no longer the one added (SourceFile::read).
    void read(std::uint64_t at, std::uint64_t size,
              const std::function<void(ByteView)>& sink) const;
    SecureBytes copy(std::uint64_t at, std::uint64_t size) const;

    // The piece still in the file whose bytes are exactly [at, at + size), if there is one: a
    // save can take its deflated bytes as they stand.
    const pieces::Location* whole_piece(std::uint64_t at, std::uint64_t size) const;
    // The pieces still in the file that hold exactly [at, at + size), whole and in order (none
    // for an empty range); none when any byte of it lies elsewhere or a piece is cut.
    std::optional<std::vector<pieces::Location>> whole_pieces(std::uint64_t at,
                                                              std::uint64_t size) const;
    const PieceSource* file() const noexcept { return file_.get(); }
    // Bytes held in memory (their buffers' whole length).
    std::uint64_t memory_size() const;
    // Every buffer of bytes held in memory, whole.
    std::vector<ByteView> memory_spans() const;
    // The blob's bytes held in memory (not counting the room their buffers have), at no cost.
    std::uint64_t memory_held() const noexcept { return held_; }

    // The end of a session: the bytes in memory are overwritten with zeros where they lie (the
    // buffers stay, so no copy is left behind by a reallocation); the pieces in the file are
    // forgotten, with the key that reads them, and the source files with their paths and tags.
    void wipe() noexcept;

  private:
    struct Run {
        std::uint64_t size = 0;
        // Bytes [from, from + size) of `memory`, of `source`, or of piece `piece` of the file.
        std::shared_ptr<SecureBytes> memory;
        std::size_t piece = 0;
        std::uint64_t from = 0;
        std::shared_ptr<SourceFile> source;
        bool in_file() const noexcept { return !memory && !source; }
    };
    // The run holding byte `at` (< size) and where that run begins.
    std::pair<std::size_t, std::uint64_t> run_at(std::uint64_t at) const;
    void recount();

    std::vector<Run> runs_;
    std::vector<std::uint64_t> starts_;  // where each run begins in the blob
    std::uint64_t size_ = 0;
    std::uint64_t held_ = 0;  // the runs' bytes in memory
    std::shared_ptr<const PieceSource> file_;
    std::vector<pieces::Location> pieces_;
};

}  // namespace dolbrix
