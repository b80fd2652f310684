#pragma once
// The pieces of a stream that this layout wrote, inflated with libdeflate, which is several times
// faster than zlib but takes only whole deflate streams. A piece ends with a full flush, whose
// last four bytes are 00 00 FF FF: with an empty final block (03 00) put after it, a piece is a
// whole stream of its own. Where the piece ends is not written anywhere, so every place where
// those four bytes occur is a candidate, tried in order, and taken only when the bytes up to it
// inflate as whole blocks, using exactly the bytes up to the final block put there; the piece is
// complete when its parts come to exactly the length the index gives it. A piece that deflate could
// not shrink is written as stored blocks instead, with no flush: those are recognised by their
// headers and copied. Anything else (another writer's stream, a damaged one) is handed back to
// zlib.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/format/pieces_raw_inflater.h"
#include "core/memory/secure_buffer.h"

struct libdeflate_decompressor;

namespace dolbrix::pieces::detail {

class FastPieces {
  public:
    // Reads the raw deflate data from `cursor`, after `first` (data already taken from it).
    FastPieces(StreamCursor& cursor, ByteView first);
    ~FastPieces();
    FastPieces(const FastPieces&) = delete;
    FastPieces& operator=(const FastPieces&) = delete;

    bool ok() const noexcept { return decompressor_ != nullptr; }

    // Inflates the next piece into out[0, size) exactly and gives its deflated bytes (valid until
    // the next call), or none when it cannot be found with certainty; out[0, size) may then
    // hold anything.
    std::optional<ByteView> next(std::uint8_t* out, std::size_t size);

    // Gives the data taken from the cursor and not used back to it, for zlib to go on from the
    // end of the last piece found.
    void give_back();

  private:
    enum class Attempt { found, try_next, give_up };
    struct Result {
        Attempt attempt;
        std::size_t made;
    };
    // Inflates data_[from, end) with the final block put after it into at most `room` bytes:
    // found when exactly those bytes make whole blocks.
    Result try_end(std::size_t from, std::size_t end, std::uint8_t* out, std::size_t room);
    // The end of the piece when it is written as stored blocks, read into `out`.
    std::optional<std::size_t> stored_piece(std::uint8_t* out, std::size_t size);
    // Takes spans from the cursor until `n` bytes from `begin_` are at hand; false at the end.
    bool have(std::size_t n);
    bool pull();

    StreamCursor& cursor_;
    libdeflate_decompressor* decompressor_;
    SecureBytes data_;  // taken from the cursor: the current piece from `begin_` on
    std::size_t begin_ = 0;
};

}  // namespace dolbrix::pieces::detail
