// Fuzz target: the stream reader, which on open inflates the decrypted stream, parses its index
// and follows its piece table before the tag is checked. The input's first five bytes choose how
// the rest, the zlib stream, is cut into spans (byte 0: the largest span as a power of two;
// bytes 1-4: the seed of the lengths); the stream is then read whole and in those spans, as
// sealed under the nonce of twelve zero bytes (so that a table naming it is followed). Both reads
// must agree, and any stream the reader accepts must inflate the ordinary way to a payload that
// splits into the same index (the table taken out) and a blob that its pieces read back exactly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/piece_table.h"
#include "core/format/pieces.h"
#include "core/format/pieces_points.h"
#include "core/format/stream_reader.h"
#include "core/memory/task_pool.h"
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

enum class Outcome { refused, mismatch, read };

Outcome read_with(std::uint64_t size, const pieces::StreamSource& next,
                  std::optional<pieces::Inflated>& out) {
    static const Bytes kNonce(12, 0);
    TaskPool pool(1);
    try {
        out = pieces::read_stream(size, next, kMaxSize, kNonce, pool);
    } catch (const pieces::TableMismatch&) {
        return Outcome::mismatch;
    }
    return out ? Outcome::read : Outcome::refused;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSpanHeader) {
        return 0;
    }
    const unsigned log2_max = data[0] % 17;
    const std::uint32_t seed = unpack_uint32(ByteView(data + 1, 4));
    const ByteView stream(data + kSpanHeader, size - kSpanHeader);

    std::optional<pieces::Inflated> whole;
    bool given = false;
    const Outcome whole_outcome = read_with(
        stream.size(),
        [&]() -> ByteView {
            if (given) {
                return {};
            }
            given = true;
            return stream;
        },
        whole);
    SpanSource spans(stream, log2_max, seed);
    std::optional<pieces::Inflated> split;
    const Outcome split_outcome = read_with(
        stream.size(), [&spans] { return spans.next(); }, split);
    require(whole_outcome == split_outcome);
    if (!whole) {
        return 0;
    }
    require(split->metadata == whole->metadata && split->repeated == whole->repeated);
    require(split->locations.size() == whole->locations.size());
    require(!whole->metadata.is_object() || !whole->metadata.contains(pieces::TABLE_MEMBER));

    // The ordinary way must take the same stream and find the same index; the pieces must tile
    // its blob and each read back to exactly its bytes.
    SecureBytes payload;
    try {
        payload = codec::decompress(stream, kMaxSize);
    } catch (const DecompressionError&) {
        std::abort();
    }
    IndexJson metadata;
    SecureBytes blob;
    try {
        std::tie(metadata, blob) = VaultContainerTestAccess::deserialize_payload(payload);
    } catch (const std::exception&) {
        std::abort();
    }
    if (metadata.is_object()) {
        metadata.erase(pieces::TABLE_MEMBER);
    }
    require(metadata == whole->metadata);
    std::uint64_t at = 0;
    for (const pieces::Location& loc : whole->locations) {
        require(loc.blob_at == at && loc.size > 0);
        require(loc.stream_at + loc.deflated_size <= stream.size());
        at += loc.size;
        require(at <= blob.size());
        if (whole->from_table) {
            SecureBytes deflated(stream.begin() + loc.stream_at,
                                 stream.begin() + loc.stream_at + loc.deflated_size + 2);
            SecureBytes out(loc.size);
            require(pieces::inflate_exactly(deflated.data(), loc.deflated_size, out.data(),
                                            out.size()));
            require(std::equal(out.begin(), out.end(), blob.begin() + loc.blob_at));
        } else {
            SecureBytes out(loc.size);
            const ByteView deflated = stream.subspan(loc.stream_at, loc.deflated_size);
            pieces::inflate_from_point(whole->points[loc.point], loc, deflated, out.data());
            require(std::equal(out.begin(), out.end(), blob.begin() + loc.blob_at));
        }
    }
    require(at == blob.size());
    return 0;
}
