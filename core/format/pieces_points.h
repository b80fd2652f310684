#pragma once
// Another writer's payload: one ordinary zlib stream with no pieces that decode on their own. It
// is read once at open, and every few MiB of its output, where a deflate block ends, an access
// point is kept: where in the stream inflating can start again (a byte and the bits of it still
// to be used) and the 32 KiB of output before it, which the data after may refer to. The spans
// between access points are then read back, checked and inflated as the pieces of this program's
// own layout are, so the blob of such a vault is never held, whatever its size.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces {

struct Location;
struct Inflated;

namespace detail {
class RawInflater;
class StreamCursor;
}  // namespace detail

// Where inflating can start again. The window is plaintext: a cleansing buffer.
struct AccessPoint {
    std::uint8_t bits = 0;   // of the span's first deflated byte, those still to be used
    std::uint64_t skip = 0;  // bytes inflated from here before the span's blob bytes (the head)
    SecureBytes window;      // the output right before the point, at most 32 KiB
};

// A Location whose span starts at no access point decodes on its own.
inline constexpr std::uint32_t NO_POINT = std::numeric_limits<std::uint32_t>::max();

// Access points are kept every SPACING bytes of output at first; past 1024 of them, every 1/1024
// of the output so far (at most MAX_SPACING), so their windows stay within some hundred MiB for
// any stream of a size a disk holds, while the bytes inflated to reach one stay few.
inline constexpr std::uint64_t SPACING = std::uint64_t{4} << 20;
inline constexpr std::uint64_t MAX_SPACING = std::uint64_t{32} << 20;
// A span that would pass this much output or input with no block ending in it is not read this
// way: its read-back would hold as much (no deflate writer makes such blocks).
inline constexpr std::uint64_t MAX_SPAN = std::uint64_t{96} << 20;

namespace detail {
// Inflates the rest of the stream after its head of `head_size` bytes, keeping access points and
// one Location per span between them in `out`, the Adler-32 folded onto `adler`. The inflater must
// have recorded its input from the stream's start. False for a stream that ends early, fails, or
// has a span too long; the trailer is left to the caller.
bool index_points(RawInflater& inflater, std::size_t head_size, unsigned long& adler,
                  Inflated& out);
}  // namespace detail

// The blob bytes of span `piece` into out[0, piece.size), inflated from its access point `point`
// with its checked deflated bytes. Throws ContainerError when they do not inflate to the bytes
// seen at open.
void inflate_from_point(const AccessPoint& point, const Location& piece, ByteView deflated,
                        std::uint8_t* out);

}  // namespace dolbrix::pieces
