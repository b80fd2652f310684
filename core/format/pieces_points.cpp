#include "core/format/pieces_points.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "core/call_size.h"
#include "core/codec/zlib_stream.h"
#include "core/format/container_error.h"
#include "core/format/pieces.h"
#include "core/format/pieces_raw_inflater.h"
#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces {
namespace {

// Output is inflated into this much room at a time and let go: only its sums are kept.
constexpr std::size_t kScratch = std::size_t{256} << 10;
// zlib's header bytes, before the raw deflate data that the inflater counts from.
constexpr std::uint64_t kZlibHeaderSize = 2;
// Access points kept at the first spacing before it widens with the output.
constexpr std::uint64_t kEvenPoints = 1024;

std::uint64_t spacing_at(std::uint64_t output) {
    return std::clamp(output / kEvenPoints, SPACING, MAX_SPACING);
}

// The span being read, from its access point on.
struct Span {
    std::uint64_t blob_at = 0;      // where its blob bytes begin
    std::uint64_t out_at = 0;       // where its payload bytes begin (the point's output)
    std::uint64_t in_at = 0;        // raw deflate bytes consumed at its point
    std::uint64_t deflated_at = 0;  // its first deflated byte, in the zlib stream
    std::uint32_t adler = 1;        // of its blob bytes
};

}  // namespace

namespace detail {

bool index_points(RawInflater& inflater, std::size_t head_size, unsigned long& adler,
                  Inflated& out) {
    out.points.clear();
    out.locations.clear();
    out.points.push_back({0, head_size, {}});  // the stream's start
    Span span{0, 0, inflater.in_pos(), kZlibHeaderSize, 1};
    std::uint64_t output = head_size;  // payload bytes inflated
    SecureBytes scratch(kScratch);
    const auto close_span = [&](bool keep_last) {
        const SecureBytes deflated = inflater.take_recorded(keep_last);
        Location location;
        location.blob_at = span.blob_at;
        location.size = output - head_size - span.blob_at;
        location.stream_at = span.deflated_at;
        location.deflated_size = deflated.size();
        location.adler = span.adler;
        location.point = static_cast<std::uint32_t>(out.points.size() - 1);
        location.tag = piece_tag(deflated);
        out.locations.push_back(location);
    };
    for (;;) {
        std::size_t made = 0;
        const int rc = inflater.produce_step(scratch.data(), scratch.size(), made);
        if (made > 0) {
            const ByteView bytes(scratch.data(), made);
            const std::uint32_t sum = adler_of(bytes);
            adler = adler32_combine64(adler, sum, static_cast<z_off64_t>(made));
            span.adler = static_cast<std::uint32_t>(
                adler32_combine64(span.adler, sum, static_cast<z_off64_t>(made)));
            output += made;
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        if (rc != Z_OK) {
            return false;  // damaged, or it ends early
        }
        const std::uint64_t since_out = output - std::max<std::uint64_t>(span.out_at, head_size);
        const std::uint64_t since_in = inflater.in_pos() - span.in_at;
        const int dt = inflater.data_type();
        const bool between_blocks = (dt & 128) != 0 && (dt & 64) == 0;
        const std::uint64_t spacing = spacing_at(output - head_size);
        if (between_blocks && output > head_size && span.blob_at < output - head_size &&
            (since_out >= spacing || since_in >= spacing)) {
            const auto bits = static_cast<std::uint8_t>(dt & 7);
            close_span(bits != 0);
            if (out.points.size() >= NO_POINT) {
                return false;
            }
            out.points.push_back({bits, 0, inflater.window()});
            span.blob_at = output - head_size;
            span.out_at = output;
            span.in_at = inflater.in_pos();
            span.deflated_at = kZlibHeaderSize + span.in_at - (bits != 0 ? 1 : 0);
            span.adler = 1;
        } else if (since_out > MAX_SPAN || since_in > MAX_SPAN) {
            return false;
        }
    }
    if (output > head_size && span.blob_at < output - head_size) {
        close_span(false);
    }
    if (out.locations.empty()) {
        out.points.clear();
    }
    return true;
}

}  // namespace detail

void inflate_from_point(const AccessPoint& point, const Location& piece, ByteView deflated,
                        std::uint8_t* out) {
    const auto failed = [] {
        throw ContainerError("Failed to inflate a stored piece of the vault");
    };
    codec::ZlibStream stream(codec::ZlibStream::Inflate{-MAX_WBITS});
    if (!stream.ok()) {
        throw std::bad_alloc();
    }
    z_stream& strm = *stream;
    std::size_t in_pos = 0;
    if (point.bits != 0) {
        if (deflated.empty() ||
            inflatePrime(&strm, point.bits, deflated[0] >> (8 - point.bits)) != Z_OK) {
            failed();
        }
        in_pos = 1;
    }
    if (!point.window.empty() &&
        inflateSetDictionary(&strm, point.window.data(), static_cast<uInt>(point.window.size())) !=
            Z_OK) {
        failed();
    }
    SecureBytes scratch(static_cast<std::size_t>(std::min<std::uint64_t>(point.skip, kScratch)));
    std::uint64_t skip = point.skip;
    std::uint64_t done = 0;
    while (done < piece.size) {
        codec::feed_input(strm, deflated, in_pos);
        std::uint64_t room = 0;
        if (skip > 0) {
            room = std::min<std::uint64_t>(skip, scratch.size());
            strm.next_out = scratch.data();
        } else {
            room = std::min<std::uint64_t>(piece.size - done, MAX_CALL_BYTES);
            strm.next_out = out + done;
        }
        strm.avail_out = static_cast<uInt>(room);
        const uInt in_before = strm.avail_in;
        const int rc = inflate(&strm, Z_NO_FLUSH);
        const std::uint64_t made = room - strm.avail_out;
        if (skip > 0) {
            skip -= made;
        } else {
            done += made;
        }
        if (rc == Z_STREAM_END && done < piece.size) {
            failed();
        }
        if (rc != Z_OK && rc != Z_STREAM_END &&
            !(rc == Z_BUF_ERROR && (in_before != strm.avail_in || made > 0 ||
                                    (strm.avail_in == 0 && in_pos < deflated.size())))) {
            failed();
        }
    }
    // The same bytes inflated the same way at open: anything else is a fault of this machine.
    if (adler_of(ByteView(out, piece.size)) != piece.adler) {
        failed();
    }
}

}  // namespace dolbrix::pieces
