#pragma once
// The pieces of a stream that this layout wrote, inflated with libdeflate, which is several times
// faster than zlib but takes only whole deflate streams. A piece ends with a full flush, whose
// last four bytes are 00 00 FF FF: with an empty final block (03 00) put after it, a piece is a
// whole stream of its own. Where the piece ends is not written anywhere, so every place where
// those four bytes occur is a candidate, tried in order, and taken only when the bytes up to it
// inflate as whole blocks, using exactly the bytes up to the final block put there; the piece is
// complete when its parts come to exactly the length the index gives it. A piece that deflate
// could not shrink is written as stored blocks instead, with no flush: those are recognised by
// their headers and copied. Anything else (another writer's stream, a damaged one) is handed
// back to zlib.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/format/pieces_raw_inflater.h"
#include "core/memory/secure_buffer.h"

struct libdeflate_decompressor;

namespace dolbrix::pieces::detail {

// One libdeflate decompressor, for one thread.
class Decompressor {
  public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    libdeflate_decompressor* get() const noexcept { return d_; }

  private:
    libdeflate_decompressor* d_;
};

class PieceReader {
  public:
    // Room a reader without a cursor needs after its bytes: given with them, they never move.
    static constexpr std::size_t ROOM_AFTER = 2;

    // Reads the raw deflate data `first`, then what `cursor` gives (none: `first` is all).
    // `first_at` is where `first` begins in the stream, from which the places of pieces count.
    PieceReader(StreamCursor* cursor, SecureBytes first, std::uint64_t first_at = 0);
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // Inflates the next piece into out[0, size) exactly and gives its deflated bytes (valid until
    // the reader next moves), or none when it cannot be found with certainty; out[0, size) may
    // then hold anything.
    std::optional<ByteView> next(const Decompressor& d, std::uint8_t* out, std::size_t size);

    // For reading ahead: passes flush blocks left over before the next piece, then gives where
    // the next piece of `size` bytes most likely ends as it was written (counted from where it
    // starts, after each of its runs' flushes; one end for stored blocks), or none. Only
    // inflating it tells for certain.
    std::optional<std::vector<std::size_t>> likely_ends(std::size_t size);
    // As next, for the piece that likely_ends found: none unless its bytes inflate to `size`
    // bytes in exactly the parts that `ends` says. For a reader without a cursor, the deflated
    // bytes given stay valid as long as the reader.
    std::optional<ByteView> next_at(const Decompressor& d, std::uint8_t* out, std::size_t size,
                                    const std::vector<std::size_t>& ends);
    // The next `n` bytes, taken out and appended to `to`.
    void take_into(SecureBytes& to, std::size_t n);
    // Puts bytes taken back in front of those still held.
    void put_back(const SecureBytes& bytes);
    // Every byte it was given (of a reader without a cursor: all it ever held).
    SecureBytes release();
    // Bytes held and not yet read.
    std::size_t held() const noexcept { return data_.size() - begin_; }
    // Where in the stream the next byte not yet read lies.
    std::uint64_t at() const noexcept { return base_ + begin_; }
    // Where in the stream `deflated`, just given by next or next_at, lies.
    std::uint64_t place_of(ByteView deflated) const noexcept {
        return base_ + static_cast<std::uint64_t>(deflated.data() - data_.data());
    }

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
    Result try_end(const Decompressor& d, std::size_t from, std::size_t end, std::uint8_t* out,
                   std::size_t room);
    void skip_flush_blocks();
    // The length of the piece when it is written as stored blocks; read into `out` when given.
    std::optional<std::size_t> stored_piece(std::uint8_t* out, std::size_t size);
    // Where the next candidate at or after `from` (counted from begin_) ends, or none within
    // `reach`.
    std::optional<std::size_t> next_flush_end(std::size_t from, std::size_t reach);
    // Takes spans from the cursor until `n` bytes from `begin_` are at hand; false at the end.
    bool have(std::size_t n);
    bool pull();

    StreamCursor* cursor_;
    SecureBytes data_;  // taken from the cursor: the current piece from `begin_` on
    std::size_t begin_ = 0;
    std::uint64_t base_ = 0;  // where data_[0] lies in the stream
};

}  // namespace dolbrix::pieces::detail
