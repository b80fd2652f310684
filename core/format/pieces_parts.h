#pragma once
// The steps that laying out a stream in pieces is made of, shared by the plan made before writing
// (pieces.cpp) and the save that writes while it plans (pieces_save.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/format/pieces.h"

namespace dolbrix::pieces::detail {

// The threads that compress and look pieces up: the two cores of the machines this is made for.
inline constexpr std::size_t kWorkers = 2;

// A new piece is compressed in runs of this size, each on its own (a fresh deflate state ended
// by a full flush), so that one large piece is shared out among the workers too. Its deflated
// bytes are the runs one after the other: still a piece that decodes without what comes before.
inline constexpr std::size_t kRunSize = std::size_t{256} << 10;

// The head, then the blob cut at `cuts`, as parts with no piece yet.
std::vector<Plan::Part> parts_of(ByteView head, ByteView blob,
                                 const std::vector<std::size_t>& cuts);
ByteView raw_of(const Plan::Part& part, ByteView head, ByteView blob);
// Takes the part's piece from `cache` (may be null) and gives true, or fills in its size and
// Adler-32 for compressing and gives false.
bool look_up(Plan::Part& part, ByteView raw, const PieceCache* cache);
// Compresses a looked-up part that was not found, its runs one after the other, and gives a piece
// of the blob the digest it is kept under; or leaves it to be stored when deflate would not
// shrink it by enough (codec/shrink_probe.h). `source` is the head or the blob, whichever the part
// is cut from.
void compress_part(Plan::Part& part, ByteView source);
std::uint32_t adler_of_parts(const std::vector<Plan::Part>& parts);
// The blob's pieces among `parts`, to be kept for the next save.
PieceCache cache_of_parts(const std::vector<Plan::Part>& parts);

// The stream's start, one part's bytes, and its end with the payload's Adler-32.
void emit_start(const std::function<void(ByteView)>& emit);
void emit_part(const Plan::Part& part, ByteView raw, const std::function<void(ByteView)>& emit);
void emit_end(std::uint32_t adler, const std::function<void(ByteView)>& emit);

}  // namespace dolbrix::pieces::detail
