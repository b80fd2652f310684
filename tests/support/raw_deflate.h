#pragma once
// What zlib itself makes of some bytes as a piece is deflated (raw data at the default level,
// ended by a full flush): the truth that the tests of storing pieces without deflating them are
// held to.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

#include "core/codec/zlib_stream.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::testing {

inline std::size_t raw_deflated_size(ByteView data) {
    codec::ZlibStream stream(codec::ZlibStream::Deflate{Z_DEFAULT_COMPRESSION, -MAX_WBITS});
    EXPECT_TRUE(stream.ok());
    std::vector<std::uint8_t> out(deflateBound(stream.get(), data.size()) + 64);
    stream->next_in = const_cast<Bytef*>(data.data());
    stream->avail_in = static_cast<uInt>(data.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(stream.get(), Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(stream->avail_in, 0U);
    return out.size() - stream->avail_out;
}

}  // namespace dolbrix::testing
