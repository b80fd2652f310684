#pragma once
// Reading the pieces on every core: this thread reads ahead, takes each piece's deflated bytes
// out where the piece most likely ends, and the pieces are inflated on helper threads (and on
// this one while it waits), then handed on in order. Where a guess was wrong, the pieces from it
// on are read one by one again from the bytes they were given, before reading ahead resumes.

#include <cstddef>
#include <functional>
#include <vector>

#include "core/crypto/gcm_stream.h"
#include "core/format/pieces_fast.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces::detail {

// One piece read: its deflated bytes (valid for the call only) and where they lie in the stream;
// when the pieces are not kept, also the Adler-32 of its bytes and the tag of the deflated ones,
// worked out by the thread that inflated it.
struct ReadPiece {
    ByteView deflated;
    std::uint64_t at = 0;
    std::uint32_t adler = 1;
    PieceTag tag{};
};
// Told each piece read, in order, with its index among the cuts.
using PieceRead = std::function<void(std::size_t, const ReadPiece&)>;

// Reads the pieces ending at cuts[0], cuts[1], ... with `reader`, and gives the index of the
// first piece it could not read; `reader` then starts at that piece. With a `blob` (whose
// capacity holds the last cut, so that it never moves; it is resized as the pieces are read),
// the pieces are inflated into it and it ends where the first piece not read begins. Without,
// each is inflated into a buffer of its own, summed and forgotten, so that memory stays
// bounded whatever the stream's length.
std::size_t read_in_parallel(PieceReader& reader, const std::vector<std::size_t>& cuts,
                             SecureBytes* blob, const PieceRead& done);

}  // namespace dolbrix::pieces::detail
