#pragma once
// What the piece writer and the piece reader share about zlib: the Adler-32 of a span of any
// length.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "core/call_size.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces {

inline std::uint32_t adler_of(ByteView data) {
    uLong a = adler32(0L, Z_NULL, 0);
    for (std::size_t pos = 0; pos < data.size(); pos += MAX_CALL_BYTES) {
        const std::size_t n = std::min(MAX_CALL_BYTES, data.size() - pos);
        a = adler32(a, data.data() + pos, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(a);
}

}  // namespace dolbrix::pieces
