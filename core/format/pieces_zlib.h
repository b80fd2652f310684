#pragma once
// What the piece writer and the piece reader share about zlib: the Adler-32 of a span of any
// length. libdeflate works it out several times faster than zlib (vector instructions), and the
// sum is the same.

#include <cstddef>
#include <cstdint>

#include <libdeflate.h>

#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces {

inline std::uint32_t adler_of(ByteView data) {
    return libdeflate_adler32(1, data.data(), data.size());
}

}  // namespace dolbrix::pieces
