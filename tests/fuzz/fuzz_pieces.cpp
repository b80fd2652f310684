// Fuzz target: the piece reader, which on open inflates the decrypted stream and parses its index
// before the tag is checked. The input's first five bytes choose how the rest, the zlib stream,
// is cut into spans (byte 0: the largest span as a power of two; bytes 1-4: the seed of the
// lengths); the stream is then read whole and in those spans. Both reads must agree, and any
// stream the reader accepts must inflate the ordinary way to a payload that splits into the same
// index and blob. Reading with zlib alone must give the same outcome.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/pieces.h"
#include "support/container_access.h"

using namespace dolbrix;

namespace {

// A small bound (room for a few pieces) keeps a decompression bomb from passing for a leak.
constexpr std::size_t kMaxSize = std::size_t{4} << 20;
constexpr std::size_t kSpanHeader = 5;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Span lengths from 1 to 2^k bytes, drawn by a xorshift generator from the input's seed.
class SpanSource {
  public:
    SpanSource(ByteView stream, unsigned log2_max, std::uint32_t seed)
        : stream_(stream), max_(std::size_t{1} << log2_max), state_(seed | 1u) {}

    ByteView next() {
        const std::size_t left = stream_.size() - pos_;
        if (left == 0) {
            return {};
        }
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const std::size_t take = std::min<std::size_t>(left, 1 + state_ % max_);
        const ByteView out = stream_.subspan(pos_, take);
        pos_ += take;
        return out;
    }

  private:
    ByteView stream_;
    std::size_t max_;
    std::uint32_t state_;
    std::size_t pos_ = 0;
};

bool same(const pieces::Inflated& a, const pieces::Inflated& b) {
    return a.metadata == b.metadata && a.repeated == b.repeated && a.blob == b.blob &&
           a.cache.count() == b.cache.count() && a.cache.kept_bytes() == b.cache.kept_bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSpanHeader) {
        return 0;
    }
    const unsigned log2_max = data[0] % 17;
    const std::uint32_t seed = unpack_uint32(ByteView(data + 1, 4));
    const ByteView stream(data + kSpanHeader, size - kSpanHeader);

    const std::optional<pieces::Inflated> whole = pieces::inflate_pieces(stream, kMaxSize);
    SpanSource spans(stream, log2_max, seed);
    const std::optional<pieces::Inflated> split = pieces::inflate_pieces(
        stream.size(), [&spans] { return spans.next(); }, kMaxSize);

    require(whole.has_value() == split.has_value());
    // zlib alone takes exactly the streams that libdeflate and zlib together take, and reads
    // the same index and blob from them.
    const std::optional<pieces::Inflated> slow =
        pieces::inflate_pieces(stream, kMaxSize, pieces::Decoder::zlib);
    require(slow.has_value() == whole.has_value());
    if (!whole) {
        return 0;
    }
    require(same(*whole, *split));
    require(slow->metadata == whole->metadata && slow->blob == whole->blob);
    // A piece is recorded once per stretch between two cuts, and its compressed bytes are its
    // own part of the stream: never more pieces than cuts, nor more bytes than the stream has.
    const auto cuts =
        pieces::blob_cuts(index_schema::entry_ranges(whole->metadata), whole->blob.size());
    require(whole->cache.count() <= cuts.size());
    require(whole->cache.kept_bytes() <= stream.size());

    // The ordinary way must take the same stream and find the same index and blob.
    SecureBytes payload;
    try {
        payload = codec::decompress(stream, kMaxSize);
    } catch (const DecompressionError&) {
        std::abort();
    }
    try {
        const auto [metadata, blob] = VaultContainerTestAccess::deserialize_payload(payload);
        require(metadata == whole->metadata);
        require(blob == whole->blob);
    } catch (const ContainerError&) {
        std::abort();
    } catch (const Utf8Error&) {
        std::abort();
    } catch (const JsonError&) {
        std::abort();
    }
    return 0;
}
