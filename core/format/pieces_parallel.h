#pragma once
// Reading the pieces on every core: this thread reads ahead, takes each piece's deflated bytes
// out where the piece most likely ends, and the pieces are inflated on helper threads (and on
// this one while it waits), then handed on in order. Where a guess was wrong, the pieces from it
// on are read one by one again from the bytes they were given, before reading ahead resumes.

#include <cstddef>
#include <functional>
#include <vector>

#include "core/format/pieces_fast.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces::detail {

// Told each piece read, in order: its index among the cuts and its deflated bytes (valid for the
// call only).
using PieceRead = std::function<void(std::size_t, ByteView)>;

// Reads the pieces ending at cuts[first], cuts[first + 1], ... into `blob` (whose capacity
// holds the last cut, so that it never moves; it is resized as the pieces are read) with
// `reader`, and gives the index of the first piece it could not read; `reader` then starts at
// that piece and `blob` ends where it begins.
std::size_t read_in_parallel(PieceReader& reader, const std::vector<std::size_t>& cuts,
                             std::size_t first, SecureBytes& blob, const PieceRead& done);

}  // namespace dolbrix::pieces::detail
