// Reading a payload stream back into its pieces. The stream is inflated raw, stopping at every
// block boundary (Z_BLOCK). Where the output reaches a cut of the layout exactly at a
// byte-aligned boundary between non-final blocks, the inflater starts afresh with an empty
// window: if the data after it referred to anything before, inflating fails and the caller falls
// back to the ordinary way, so a piece is only ever recorded when it decodes on its own.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/codec/payload_codec.h"
#include "core/codec/zlib_stream.h"
#include "core/crypto/crypto.h"
#include "core/format/pieces.h"
#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces {
namespace {

constexpr std::size_t kMaxRatio = 1032;  // deflate never expands output more than this
constexpr std::size_t kGrowthRoom = std::size_t{512} << 20;
// The metadata text's first allocation; it then doubles with what has arrived.
constexpr std::size_t kFirstHeadChunk = std::size_t{64} << 10;

// The zlib stream as it arrives in spans: its two header bytes, the raw deflate data between, and
// the four trailer bytes, each handed out apart.
class StreamCursor {
  public:
    StreamCursor(std::uint64_t size, const StreamSource& next) : size_(size), next_(next) {}

    // Copies the next `n` bytes (for the header and the trailer); false at an early end.
    bool read(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (pending_.empty() && !fetch()) {
                return false;
            }
            const std::size_t take = std::min(n, pending_.size());
            std::memcpy(out, pending_.data(), take);
            consume(take);
            out += take;
            n -= take;
        }
        return true;
    }

    // The next span of raw deflate data, none once the trailer is reached.
    ByteView take_raw() {
        const std::uint64_t raw_end = size_ - 4;
        if (pos_ >= raw_end || (pending_.empty() && !fetch())) {
            return {};
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
            {pending_.size(), raw_end - pos_, std::uint64_t{MAX_CALL_BYTES}}));
        const ByteView out = pending_.first(take);
        consume(take);
        return out;
    }

    // Whether the source ended exactly at the stream's end.
    bool at_exact_end() { return pos_ == size_ && pending_.empty() && !fetch(); }

  private:
    bool fetch() {
        pending_ = next_();
        return !pending_.empty();
    }
    void consume(std::size_t n) {
        pending_ = pending_.subspan(n);
        pos_ += n;
    }

    std::uint64_t size_;
    const StreamSource& next_;
    ByteView pending_;
    std::uint64_t pos_ = 0;
};

class RawInflater {
  public:
    explicit RawInflater(StreamCursor& cursor) : cursor_(cursor) {}
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool ok() const noexcept { return stream_.ok(); }
    // Raw deflate bytes consumed so far.
    std::uint64_t in_pos() const noexcept { return fetched_ - strm_.avail_in; }

    // From now on, keeps a copy of the input consumed (the deflated bytes of a piece).
    void start_recording() {
        record_.clear();
        mark_ = strm_.next_in;
        recording_ = true;
    }
    void stop_recording() {
        recording_ = false;
        record_.clear();
    }
    // The input consumed since start_recording.
    const SecureBytes& recorded() {
        keep_consumed();
        return record_;
    }

    // Fills out[0, n) exactly; false when the stream ends or fails first.
    bool produce(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t room = std::min<std::size_t>(n - done, MAX_CALL_BYTES);
            strm_.next_out = out + done;
            strm_.avail_out = static_cast<uInt>(room);
            const int rc = step();
            done += room - strm_.avail_out;
            if (rc == Z_BUF_ERROR && more_input_) {
                continue;
            }
            if (rc != Z_OK) {
                return false;  // the end, an error, or no progress possible
            }
        }
        return true;
    }

    // Whether the stream stands at a byte-aligned boundary before a non-final block, once the
    // blocks that produce nothing here (the end of the last block, a flush's empty stored block)
    // are passed. Never produces output.
    bool at_clean_cut() {
        for (int step = 0; step < 8; ++step) {
            const int dt = strm_.data_type;
            if ((dt & 128) != 0 && (dt & 64) == 0 && (dt & 63) == 0) {
                return true;
            }
            if (!advance_without_output()) {
                return false;
            }
        }
        return false;
    }

    // Passes the final, empty block: true when the raw data ends here with nothing left over.
    bool finish() {
        for (int step = 0; step < 8; ++step) {
            std::uint8_t dummy = 0;
            strm_.next_out = &dummy;
            strm_.avail_out = 0;
            const std::uint64_t before = in_pos();
            const int rc = this->step();
            if (rc == Z_STREAM_END) {
                return strm_.avail_in == 0 && cursor_.take_raw().empty();
            }
            if ((rc != Z_OK && rc != Z_BUF_ERROR) ||
                (in_pos() == before && !more_input_ && step > 0)) {
                return false;
            }
        }
        return false;
    }

    bool restart() { return inflateReset(&strm_) == Z_OK; }

  private:
    // One inflate call, with input fetched first when none is left. `more_input_` tells whether
    // a stall (Z_BUF_ERROR) can be cured by calling again.
    int step() {
        if (strm_.avail_in == 0) {
            keep_consumed();
            const ByteView in = cursor_.take_raw();
            strm_.next_in = const_cast<Bytef*>(in.data());
            strm_.avail_in = static_cast<uInt>(in.size());
            fetched_ += in.size();
            mark_ = strm_.next_in;
        }
        more_input_ = false;
        const uInt before = strm_.avail_in;
        const int rc = inflate(&strm_, Z_BLOCK);
        more_input_ = strm_.avail_in == 0 && (before > 0 || rc != Z_BUF_ERROR);
        return rc;
    }

    void keep_consumed() {
        if (recording_ && strm_.next_in != mark_) {
            record_.insert(record_.end(), mark_, static_cast<const Bytef*>(strm_.next_in));
        }
        mark_ = strm_.next_in;
    }

    bool advance_without_output() {
        std::uint8_t dummy = 0;
        strm_.next_out = &dummy;
        strm_.avail_out = 0;
        const std::uint64_t before = in_pos();
        const int before_type = strm_.data_type;
        const int rc = step();
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return false;
        }
        return in_pos() != before || strm_.data_type != before_type || more_input_;
    }

    StreamCursor& cursor_;
    codec::ZlibStream stream_{codec::ZlibStream::Inflate{-MAX_WBITS}};
    z_stream& strm_ = *stream_;
    bool more_input_ = false;
    std::uint64_t fetched_ = 0;
    bool recording_ = false;
    const Bytef* mark_ = nullptr;
    SecureBytes record_;
};

}  // namespace

std::optional<Inflated> inflate_pieces(ByteView stream, std::size_t max_size) {
    bool given = false;
    const StreamSource whole = [&]() -> ByteView {
        if (given) {
            return {};
        }
        given = true;
        return stream;
    };
    return inflate_pieces(stream.size(), whole, max_size);
}

std::optional<Inflated> inflate_pieces(std::uint64_t stream_size, const StreamSource& next,
                                       std::size_t max_size) {
    if (stream_size < 2 + 4) {
        return std::nullopt;
    }
    StreamCursor cursor(stream_size, next);
    std::uint8_t zlib_header[2];
    if (!cursor.read(zlib_header, 2)) {
        return std::nullopt;
    }
    const unsigned cmf = zlib_header[0];
    const unsigned flg = zlib_header[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return std::nullopt;
    }
    const std::uint64_t raw_size = stream_size - 6;
    const std::uint64_t output_bound =
        raw_size > (UINT64_MAX - 65536) / kMaxRatio ? UINT64_MAX : raw_size * kMaxRatio + 65536;

    RawInflater inflater(cursor);
    if (!inflater.ok()) {
        return std::nullopt;
    }
    Inflated out;
    SecureBytes head;

    // The head: the metadata length, then the metadata text.
    std::uint8_t len_bytes[4];
    if (!inflater.produce(len_bytes, 4)) {
        return std::nullopt;
    }
    const std::size_t metadata_len = unpack_uint32(ByteView(len_bytes, 4));
    const std::size_t head_size = 4 + metadata_len;
    if (head_size > max_size || head_size > output_bound) {
        return std::nullopt;
    }
    // The length is not yet authenticated: the text's buffer grows only as its bytes arrive,
    // at most doubling, so a forged length costs no more than the data that backs it.
    head.assign(len_bytes, len_bytes + 4);
    while (head.size() < head_size) {
        const std::size_t at = head.size();
        const std::size_t chunk = std::min(head_size - at, std::max(at, kFirstHeadChunk));
        head.resize(at + chunk);
        if (!inflater.produce(head.data() + at, chunk)) {
            return std::nullopt;
        }
    }
    uLong adler = adler_of(ByteView(head.data(), head_size));
    bool clean = inflater.at_clean_cut();
    if (clean && !inflater.restart()) {
        return std::nullopt;
    }

    nlohmann::ordered_json& metadata = out.metadata;
    try {
        const ByteView text = ByteView(head).subspan(4);
        codec::check_utf8(text);
        metadata = codec::parse_json(text, &out.repeated);
    } catch (const std::exception&) {
        return std::nullopt;  // the ordinary way reports it
    }
    const std::vector<FileRange> ranges = index_schema::entry_ranges(metadata);
    const std::size_t blob_size = described_blob_size(ranges);
    if (blob_size > max_size - head_size || blob_size > output_bound) {
        return std::nullopt;
    }
    // Room for the blob and to add half as much again (at most kGrowthRoom) without moving it: a
    // large block's address space costs nothing until it is written, while growing a full one
    // copies it and holds both copies for a moment. The blob itself grows piece by piece as its
    // bytes arrive, so a size claimed by a forged index is never written to before the data is.
    try {
        out.blob.reserve(blob_size + std::min(blob_size / 2, kGrowthRoom));
    } catch (const std::bad_alloc&) {
        // Without the room, a later add moves the blob as any growing buffer does.
    }

    // A piece is kept only when it starts and ends at a clean cut: its deflated bytes are then
    // exactly those consumed in between.
    if (clean) {
        inflater.start_recording();
    }
    std::size_t from = 0;
    std::uint64_t from_in = inflater.in_pos();
    for (const std::size_t cut : blob_cuts(ranges, blob_size)) {
        const std::size_t size = cut - from;
        out.blob.resize(cut);
        std::uint8_t* piece_out = out.blob.data() + from;
        if (!inflater.produce(piece_out, size)) {
            return std::nullopt;
        }
        const std::uint32_t piece_adler = adler_of(ByteView(piece_out, size));
        adler = adler32_combine64(adler, piece_adler, static_cast<z_off64_t>(size));
        const bool was_clean = clean;
        clean = inflater.at_clean_cut();
        if (clean) {
            const std::uint64_t to_in = inflater.in_pos();
            if (was_clean) {
                Piece piece;
                piece.size = size;
                piece.adler = piece_adler;
                const SecureBytes& deflated = inflater.recorded();
                if (deflated.size() != to_in - from_in) {
                    return std::nullopt;  // cannot happen: the record covers the same bytes
                }
                if (deflated.size() < stored_size(size)) {
                    piece.deflated = std::make_shared<const SecureBytes>(deflated);
                    piece.digest = content_digest(ByteView(piece_out, size));
                }
                out.cache.add(piece);
            }
            if (!inflater.restart()) {
                return std::nullopt;
            }
            inflater.start_recording();
            from_in = to_in;
        } else {
            inflater.stop_recording();
        }
        from = cut;
    }
    std::uint8_t trailer[4];
    if (!inflater.finish() || !cursor.read(trailer, 4) || !cursor.at_exact_end()) {
        return std::nullopt;
    }
    if (static_cast<std::uint32_t>(adler) != unpack_uint32(ByteView(trailer, 4))) {
        return std::nullopt;
    }
    return out;
}

}  // namespace dolbrix::pieces
