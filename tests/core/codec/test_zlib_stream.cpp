// The zlib stream set-up shared by the payload codec and the piece writer and reader: each kind
// of stream is made as asked (window, level, zlib header or raw data), and a refused set-up is
// reported instead of being used or ended.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/zlib_stream.h"

namespace dolbrix::codec {
namespace {

std::vector<std::uint8_t> deflate_all(ZlibStream::Deflate how, const std::string& text) {
    ZlibStream stream(how);
    EXPECT_TRUE(stream.ok());
    std::vector<std::uint8_t> out(deflateBound(stream.get(), text.size()) + 16);
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream->avail_in = static_cast<uInt>(text.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(stream.get(), Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream->avail_out);
    return out;
}

// The inflate result code and the text it gave.
std::pair<int, std::string> inflate_all(ZlibStream::Inflate how, std::vector<std::uint8_t> in) {
    ZlibStream stream(how);
    EXPECT_TRUE(stream.ok());
    std::string out(4096, '\0');
    stream->next_in = in.data();
    stream->avail_in = static_cast<uInt>(in.size());
    stream->next_out = reinterpret_cast<Bytef*>(out.data());
    stream->avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(stream.get(), Z_FINISH);
    out.resize(out.size() - stream->avail_out);
    return {rc, out};
}

TEST(ZlibStream, MakesTheStreamItIsAskedForAndEachReadsItsOwnKind) {
    const std::string text(1000, 'q');
    const auto wrapped = deflate_all({Z_DEFAULT_COMPRESSION, MAX_WBITS}, text);
    const auto raw = deflate_all({Z_DEFAULT_COMPRESSION, -MAX_WBITS}, text);
    const auto stored = deflate_all({Z_NO_COMPRESSION, -MAX_WBITS}, text);
    // A zlib header for a 32 KiB window at the default level; none for raw data.
    ASSERT_GE(wrapped.size(), 2U);
    EXPECT_EQ(wrapped[0], 0x78);
    EXPECT_EQ(wrapped[1], 0x9C);
    EXPECT_EQ(wrapped.size(), raw.size() + 2 + 4);
    EXPECT_GT(stored.size(), text.size());  // level 0 stores the bytes as they are

    EXPECT_EQ(inflate_all({MAX_WBITS}, wrapped), std::make_pair(int{Z_STREAM_END}, text));
    EXPECT_EQ(inflate_all({-MAX_WBITS}, raw), std::make_pair(int{Z_STREAM_END}, text));
    EXPECT_EQ(inflate_all({-MAX_WBITS}, stored), std::make_pair(int{Z_STREAM_END}, text));
    // Each kind refuses the other's data.
    EXPECT_EQ(inflate_all({MAX_WBITS}, raw).first, Z_DATA_ERROR);
    EXPECT_NE(inflate_all({-MAX_WBITS}, wrapped).first, Z_STREAM_END);
}

TEST(ZlibStream, ARefusedSetUpIsReportedAndNeverEnded) {
    const ZlibStream bad_inflate(ZlibStream::Inflate{99});
    EXPECT_FALSE(bad_inflate.ok());
    EXPECT_EQ(bad_inflate.init_result(), Z_STREAM_ERROR);
    const ZlibStream bad_deflate(ZlibStream::Deflate{42, MAX_WBITS});
    EXPECT_FALSE(bad_deflate.ok());
    EXPECT_EQ(bad_deflate.init_result(), Z_STREAM_ERROR);
    const ZlibStream good(ZlibStream::Inflate{});
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.init_result(), Z_OK);
}

}  // namespace
}  // namespace dolbrix::codec
