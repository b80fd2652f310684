#pragma once
// What the piece writer and the piece reader share about zlib: the largest span it takes in one
// call, and the Adler-32 of a span of any length.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces {

// zlib counts bytes in uInt: longer spans go through in parts of this size.
inline constexpr std::size_t kZlibChunk = std::size_t{1} << 30;

inline std::uint32_t adler_of(ByteView data) {
    uLong a = adler32(0L, Z_NULL, 0);
    for (std::size_t pos = 0; pos < data.size(); pos += kZlibChunk) {
        const std::size_t n = std::min(kZlibChunk, data.size() - pos);
        a = adler32(a, data.data() + pos, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(a);
}

}  // namespace dolbrix::pieces
