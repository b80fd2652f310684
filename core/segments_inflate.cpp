// Reading a payload stream back into its pieces. The stream is inflated raw, stopping at every
// block boundary (Z_BLOCK). Where the output reaches a cut of the layout exactly at a
// byte-aligned boundary between non-final blocks, the inflater starts afresh with an empty
// window: if the data after it referred to anything before, inflating fails and the caller falls
// back to the ordinary way, so a piece is only ever recorded when it decodes on its own.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/segments.h"
#include "core/vault_format.h"
#include "core/zlib_memory.h"

namespace dolbrix::segments {
namespace {

constexpr std::size_t kMaxRatio = 1032;  // deflate never expands output more than this

class RawInflater {
  public:
    explicit RawInflater(ByteView in) : base_(in.data()) {
        strm_.zalloc = zlib_secure_alloc;
        strm_.zfree = zlib_secure_free;
        ok_ = inflateInit2(&strm_, -MAX_WBITS) == Z_OK;
        strm_.next_in = const_cast<Bytef*>(in.data());
        strm_.avail_in = static_cast<uInt>(in.size());
    }
    ~RawInflater() {
        if (ok_) {
            inflateEnd(&strm_);
        }
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool ok() const noexcept { return ok_; }
    std::size_t in_pos() const noexcept { return static_cast<std::size_t>(strm_.next_in - base_); }

    // Fills out[0, n) exactly; false when the stream ends or fails first.
    bool produce(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t room = std::min<std::size_t>(n - done, 1u << 30);
            strm_.next_out = out + done;
            strm_.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&strm_, Z_BLOCK);
            done += room - strm_.avail_out;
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

    // Passes the final, empty block: true when the stream ends here with no input left over.
    bool finish() {
        for (int step = 0; step < 8; ++step) {
            std::uint8_t dummy = 0;
            strm_.next_out = &dummy;
            strm_.avail_out = 0;
            const uInt before = strm_.avail_in;
            const int rc = inflate(&strm_, Z_BLOCK);
            if (rc == Z_STREAM_END) {
                return strm_.avail_in == 0;
            }
            if ((rc != Z_OK && rc != Z_BUF_ERROR) || (strm_.avail_in == before && step > 0)) {
                return false;
            }
        }
        return false;
    }

    bool restart() { return inflateReset(&strm_) == Z_OK; }

  private:
    bool advance_without_output() {
        std::uint8_t dummy = 0;
        strm_.next_out = &dummy;
        strm_.avail_out = 0;
        const uInt before = strm_.avail_in;
        const int before_type = strm_.data_type;
        const int rc = inflate(&strm_, Z_BLOCK);
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return false;
        }
        return strm_.avail_in != before || strm_.data_type != before_type;
    }

    z_stream strm_{};
    const std::uint8_t* base_;
    bool ok_ = false;
};

std::uint32_t adler_of(const std::uint8_t* data, std::size_t size) {
    uLong a = adler32(0L, Z_NULL, 0);
    for (std::size_t pos = 0; pos < size; pos += 1u << 30) {
        a = adler32(a, data + pos, static_cast<uInt>(std::min<std::size_t>(1u << 30, size - pos)));
    }
    return static_cast<std::uint32_t>(a);
}

}  // namespace

std::optional<Inflated> inflate_pieces(ByteView stream, std::size_t max_size) {
    if (stream.size() < 2 + 4 || stream.size() - 6 > UINT_MAX) {
        return std::nullopt;
    }
    const unsigned cmf = stream[0];
    const unsigned flg = stream[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) {
        return std::nullopt;
    }
    const ByteView raw = stream.subspan(2, stream.size() - 6);
    const ByteView trailer = stream.last(4);
    const std::uint32_t expected_adler = (std::uint32_t{trailer[0]} << 24) |
                                         (std::uint32_t{trailer[1]} << 16) |
                                         (std::uint32_t{trailer[2]} << 8) | trailer[3];
    const std::size_t output_bound = raw.size() * kMaxRatio + 65536;

    RawInflater inflater(raw);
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
    const std::size_t metadata_len = (std::size_t{len_bytes[0]} << 24) |
                                     (std::size_t{len_bytes[1]} << 16) |
                                     (std::size_t{len_bytes[2]} << 8) | len_bytes[3];
    const std::size_t head_size = 4 + metadata_len;
    if (head_size > max_size || head_size > output_bound) {
        return std::nullopt;
    }
    head.resize(head_size);
    std::memcpy(head.data(), len_bytes, 4);
    if (!inflater.produce(head.data() + 4, metadata_len)) {
        return std::nullopt;
    }
    uLong adler = adler_of(head.data(), head_size);
    bool clean = inflater.at_clean_cut();
    if (clean && !inflater.restart()) {
        return std::nullopt;
    }

    nlohmann::ordered_json& metadata = out.metadata;
    try {
        const ByteView text = ByteView(head).subspan(4);
        vault_format::check_utf8(text);
        metadata = vault_format::parse_json(text);
    } catch (const std::exception&) {
        return std::nullopt;  // the ordinary way reports it
    }
    const std::size_t blob_size = described_blob_size(metadata);
    if (blob_size > max_size - head_size || blob_size > output_bound) {
        return std::nullopt;
    }
    out.blob.resize(blob_size);

    std::size_t from = 0;
    std::size_t from_in = inflater.in_pos();
    for (const std::size_t cut : blob_cuts(metadata, blob_size)) {
        const std::size_t size = cut - from;
        std::uint8_t* piece_out = out.blob.data() + from;
        if (!inflater.produce(piece_out, size)) {
            return std::nullopt;
        }
        const std::uint32_t piece_adler = adler_of(piece_out, size);
        adler = adler32_combine64(adler, piece_adler, static_cast<z_off64_t>(size));
        const bool was_clean = clean;
        clean = inflater.at_clean_cut();
        if (clean) {
            const std::size_t to_in = inflater.in_pos();
            if (was_clean) {
                Piece piece;
                piece.size = size;
                piece.adler = piece_adler;
                const std::size_t deflated_size = to_in - from_in;
                if (deflated_size < stored_size(size)) {
                    piece.deflated = std::make_shared<const SecureBytes>(
                        raw.begin() + static_cast<std::ptrdiff_t>(from_in),
                        raw.begin() + static_cast<std::ptrdiff_t>(to_in));
                    piece.digest = content_digest(ByteView(piece_out, size));
                }
                out.cache.add(piece);
            }
            if (!inflater.restart()) {
                return std::nullopt;
            }
            from_in = to_in;
        }
        from = cut;
    }
    if (!inflater.finish() || static_cast<std::uint32_t>(adler) != expected_adler) {
        return std::nullopt;
    }
    return out;
}

}  // namespace dolbrix::segments
