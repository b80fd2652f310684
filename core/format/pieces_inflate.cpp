// Reading a payload stream back into its pieces. The stream is inflated raw, stopping at every
// block boundary (Z_BLOCK). Where the output reaches a cut of the layout exactly at a
// byte-aligned boundary between non-final blocks, the inflater starts afresh with an empty
// window: if the data after it referred to anything before, inflating fails and the caller falls
// back to the ordinary way, so a piece is only ever recorded when it decodes on its own.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <tuple>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/pieces.h"
#include "core/format/pieces_fast.h"
#include "core/format/pieces_parallel.h"
#include "core/format/pieces_raw_inflater.h"
#include "core/format/pieces_sums.h"
#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces {
namespace {

using detail::RawInflater;
using detail::SpanSums;
using detail::StreamCursor;

// Deflate's densest code: a match of 258 bytes costs at least 2 bits, and a stored or otherwise
// cheap block cannot beat that over any length, so raw data of n bytes inflates to at most
// n * 1032 bytes. The slack keeps the bound generous for streams of a few bytes.
constexpr std::uint64_t kMaxRatio = 1032;
constexpr std::uint64_t kRatioSlack = 65536;
constexpr std::size_t kGrowthRoom = std::size_t{512} << 20;
// The metadata text's first allocation; it then doubles with what has arrived.
constexpr std::size_t kFirstHeadChunk = std::size_t{64} << 10;

// The two bytes that open a zlib stream, CMF and FLG, as any deflating zlib writes them.
constexpr std::size_t kZlibHeaderSize = 2;
bool read_zlib_header(StreamCursor& cursor) {
    std::uint8_t bytes[kZlibHeaderSize];
    if (!cursor.read(bytes, kZlibHeaderSize)) {
        return false;
    }
    const unsigned cmf = bytes[0];
    const unsigned flg = bytes[1];
    // CM, CMF's low nibble: 8 is deflate, the only method there is.
    const bool deflate = (cmf & 0x0F) == 8;
    // CINFO, CMF's high nibble: log2 of the window size minus 8; above 7 (32 KiB) is invalid.
    const bool window_ok = (cmf >> 4) <= 7;
    // FCHECK: CMF and FLG read as one big-endian 16-bit number are a multiple of 31.
    const bool check_ok = (cmf * 256 + flg) % 31 == 0;
    // FDICT, bit 5 of FLG: the stream needs a preset dictionary, which no writer of ours sets.
    const bool no_dictionary = (flg & 0x20) == 0;
    return deflate && window_ok && check_ok && no_dictionary;
}

// The pieces' reader, taking over from zlib's where that stopped: with the bytes zlib was handed
// but did not use, which lie right after what it read of the raw deflate data.
detail::PieceReader reader_after(RawInflater& inflater, StreamCursor& cursor) {
    const ByteView first = inflater.take_unconsumed();
    return detail::PieceReader(&cursor, SecureBytes(first.begin(), first.end()),
                               kZlibHeaderSize + inflater.in_pos());
}

// The most that `raw_size` bytes of deflate data can inflate to (saturated, never wrapping).
std::uint64_t output_bound_of(std::uint64_t raw_size) {
    if (raw_size > (UINT64_MAX - kRatioSlack) / kMaxRatio) {
        return UINT64_MAX;
    }
    return raw_size * kMaxRatio + kRatioSlack;
}

// The head: the metadata length, then the metadata text, at most `limit` bytes in all. The
// length is not yet authenticated: the text's buffer grows only as its bytes arrive, at most
// doubling, so a forged length costs no more than the data that backs it.
bool read_head(RawInflater& inflater, std::uint64_t limit, SecureBytes& head) {
    std::uint8_t len_bytes[4];
    if (!inflater.produce(len_bytes, 4)) {
        return false;
    }
    const std::size_t head_size = 4 + std::size_t{unpack_uint32(ByteView(len_bytes, 4))};
    if (head_size > limit) {
        return false;
    }
    head.assign(len_bytes, len_bytes + 4);
    while (head.size() < head_size) {
        const std::size_t at = head.size();
        const std::size_t chunk = std::min(head_size - at, std::max(at, kFirstHeadChunk));
        head.resize(at + chunk);
        if (!inflater.produce(head.data() + at, chunk)) {
            return false;
        }
    }
    return true;
}

// The metadata text checked as UTF-8 and parsed; false for any text the ordinary way must
// report on.
bool parse_metadata(ByteView text, Inflated& out) {
    try {
        codec::check_utf8(text);
        out.metadata =
            codec::parse_json(text, &out.repeated, codec::MAX_INDEX_MEMORY, codec::Entries::packed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Room for the blob and to add half as much again (at most kGrowthRoom) without moving it: a
// large block's address space costs nothing until it is written, while growing a full one copies
// it and holds both copies for a moment. The caller has bounded `blob_size` by what the stream
// can inflate to; the blob itself grows piece by piece as its bytes arrive, so a size claimed by
// a forged index is never written to before the data is.
void reserve_blob(SecureBytes& blob, std::size_t blob_size) {
    try {
        blob.reserve(blob_size + std::min(blob_size / 2, kGrowthRoom));
    } catch (const std::bad_alloc&) {
        // Without the room, a later add moves the blob as any growing buffer does.
    }
}

// A piece that decoded on its own, from one clean cut to the next: its deflated bytes are kept
// only when smaller than the same bytes stored, since stored pieces are written again from the
// blob. Its sums come later, from SpanSums.
struct PendingPiece {
    std::size_t span = 0;
    std::shared_ptr<const SecureBytes> owner;
    ByteView deflated;
};

// The kept pieces' deflated bytes, packed one after the other into large blocks: those come in
// huge pages, where a buffer of its own per piece would be touched a 4 KiB page at a time. A
// block never grows past the room reserved for it, so the spans handed out stay where they are.
class PieceSlabs {
  public:
    static constexpr std::size_t SLAB_SIZE = std::size_t{16} << 20;

    // A copy of `bytes` and the block that holds it.
    std::pair<std::shared_ptr<const SecureBytes>, ByteView> keep(ByteView bytes) {
        if (!slab_ || slab_->capacity() - slab_->size() < bytes.size()) {
            slab_ = std::make_shared<SecureBytes>();
            slab_->reserve(std::max(SLAB_SIZE, bytes.size()));
        }
        const std::size_t at = slab_->size();
        slab_->insert(slab_->end(), bytes.begin(), bytes.end());
        return {slab_, ByteView(slab_->data() + at, bytes.size())};
    }

  private:
    std::shared_ptr<SecureBytes> slab_;
};

// Inflates the blob up to each of `cuts` in turn and gives the Adler-32 of the whole blob in
// `adler` (folded onto the one it holds). A piece is kept only when it starts and ends at a
// clean cut (`clean` tells whether the head ended at one): its deflated bytes are then exactly
// those consumed in between. The spans are summed on a second thread meanwhile when the blob's
// room is reserved, so that its bytes never move.
bool read_blob(RawInflater& inflater, StreamCursor& cursor, const std::vector<std::size_t>& cuts,
               bool clean, Decoder decoder, uLong& adler, Inflated& out) {
    const std::size_t blob_size = cuts.empty() ? 0 : cuts.back();
    SpanSums sums(out.blob.data(), out.blob.capacity() >= blob_size && cuts.size() > 1);
    std::vector<PendingPiece> kept;
    PieceSlabs slabs;
    // A piece read whole: its deflated bytes are kept only when smaller than the same bytes
    // stored. Copied out, since the reader reuses its buffers for the next piece.
    const auto keep_piece = [&](std::size_t span_from, std::size_t size, ByteView deflated) {
        const bool keep_bytes = deflated.size() < stored_size(size);
        PendingPiece pending;
        pending.span = sums.add(span_from, size, keep_bytes);
        if (keep_bytes) {
            std::tie(pending.owner, pending.deflated) = slabs.keep(deflated);
        }
        kept.push_back(std::move(pending));
    };
    std::size_t from = 0;
    std::size_t next_cut = 0;
    // The pieces as far as libdeflate finds them, then zlib from where it stopped.
    if (clean && decoder == Decoder::fast && !cuts.empty()) {
        detail::PieceReader reader = reader_after(inflater, cursor);
        const auto keep = [&](std::size_t i, const detail::ReadPiece& read) {
            keep_piece(from, cuts[i] - from, read.deflated);
            from = cuts[i];
        };
        if (out.blob.capacity() >= blob_size) {
            next_cut = detail::read_in_parallel(reader, cuts, &out.blob, keep);
        } else {
            // Without room reserved the blob may move as it grows: one piece at a time.
            const detail::Decompressor d;
            for (; next_cut < cuts.size(); ++next_cut) {
                out.blob.resize(cuts[next_cut]);
                const std::optional<ByteView> deflated =
                    reader.next(d, out.blob.data() + from, cuts[next_cut] - from);
                if (!deflated) {
                    break;
                }
                keep(next_cut, {*deflated, 0, 1, {}});
            }
        }
        out.fast_pieces = next_cut;
        out.blob.resize(from);
        reader.give_back();
    }
    if (clean) {
        inflater.start_recording();
    }
    std::uint64_t from_in = inflater.in_pos();
    for (const std::size_t cut : std::span(cuts).subspan(next_cut)) {
        const std::size_t size = cut - from;
        out.blob.resize(cut);
        if (!inflater.produce(out.blob.data() + from, size)) {
            return false;
        }
        const bool was_clean = clean;
        clean = inflater.at_clean_cut();
        const std::size_t span_from = from;
        from = cut;
        if (!clean) {
            inflater.stop_recording();
            sums.add(span_from, size, false);
            continue;
        }
        const std::uint64_t to_in = inflater.in_pos();
        if (was_clean) {
            const SecureBytes& deflated = inflater.recorded();
            if (deflated.size() != to_in - from_in) {
                return false;  // cannot happen: the record covers the same bytes
            }
            keep_piece(span_from, size, deflated);
        } else {
            sums.add(span_from, size, false);
        }
        // A fresh window: the next piece must decode without the bytes before it.
        if (!inflater.restart()) {
            return false;
        }
        inflater.start_recording();
        from_in = to_in;
    }
    const std::vector<SpanSums::Span>& spans = sums.finish();
    for (const SpanSums::Span& span : spans) {
        adler = adler32_combine64(adler, span.adler, static_cast<z_off64_t>(span.size));
    }
    for (PendingPiece& pending : kept) {
        const SpanSums::Span& span = spans[pending.span];
        Piece piece;
        piece.size = span.size;
        piece.adler = span.adler;
        if (pending.owner) {
            piece.owner = std::move(pending.owner);
            piece.deflated = pending.deflated;
            piece.digest = span.sha;
        }
        out.cache.add(piece);
    }
    return true;
}

// Reads every piece with libdeflate without keeping its bytes, recording where each lies in the
// stream with its sums, and gives the Adler-32 of the whole blob in `adler` (folded onto the one
// it holds). False unless every piece was found with certainty: only then can each be read back
// from the stream alone.
bool locate_blob(RawInflater& inflater, StreamCursor& cursor, const std::vector<std::size_t>& cuts,
                 uLong& adler, Inflated& out) {
    if (cuts.empty()) {
        return true;
    }
    detail::PieceReader reader = reader_after(inflater, cursor);
    out.locations.reserve(cuts.size());  // held as long as the vault is open: no spare room
    const auto located = [&](std::size_t i, const detail::ReadPiece& read) {
        const std::size_t from = i == 0 ? 0 : cuts[i - 1];
        out.locations.push_back(
            {from, cuts[i] - from, read.at, read.deflated.size(), read.adler, NO_POINT, read.tag});
        adler = adler32_combine64(adler, read.adler, static_cast<z_off64_t>(cuts[i] - from));
    };
    const std::size_t read = detail::read_in_parallel(reader, cuts, nullptr, located);
    out.fast_pieces = read;
    reader.give_back();
    return read == cuts.size();
}

// The end: the final empty block, then the four trailer bytes holding the payload's Adler-32
// (big-endian), and nothing after them.
bool read_end(RawInflater& inflater, StreamCursor& cursor, uLong adler) {
    std::uint8_t trailer[4];
    if (!inflater.finish() || !cursor.read(trailer, 4) || !cursor.at_exact_end()) {
        return false;
    }
    return static_cast<std::uint32_t>(adler) == unpack_uint32(ByteView(trailer, 4));
}

}  // namespace

std::optional<Inflated> inflate_pieces(ByteView stream, std::size_t max_size, Decoder decoder,
                                       Keep keep) {
    bool given = false;
    const StreamSource whole = [&]() -> ByteView {
        if (given) {
            return {};
        }
        given = true;
        return stream;
    };
    return inflate_pieces(stream.size(), whole, max_size, decoder, keep);
}

std::optional<Inflated> inflate_pieces(std::uint64_t stream_size, const StreamSource& next,
                                       std::size_t max_size, Decoder decoder, Keep keep) {
    // Two header bytes and four trailer bytes around the raw deflate data.
    if (stream_size < 2 + 4) {
        return std::nullopt;
    }
    StreamCursor cursor(stream_size, next);
    if (!read_zlib_header(cursor)) {
        return std::nullopt;
    }
    const std::uint64_t output_bound = output_bound_of(stream_size - 6);
    RawInflater inflater(cursor);
    if (!inflater.ok()) {
        return std::nullopt;
    }

    // Another writer's stream is read back from its start: its first span's deflated bytes
    // begin with the head's.
    const bool may_index = keep != Keep::blob;
    if (may_index) {
        inflater.start_recording();
    }
    SecureBytes head;
    // A text the parse refuses is not inflated here: the ordinary way reports it.
    const std::uint64_t head_limit =
        std::min<std::uint64_t>({max_size, output_bound, 4 + codec::MAX_INDEX_TEXT});
    if (!read_head(inflater, head_limit, head)) {
        return std::nullopt;
    }
    uLong adler = adler_of(head);
    const bool clean = keep != Keep::points && inflater.at_clean_cut();
    if (clean) {
        inflater.stop_recording();
        if (!inflater.restart()) {
            return std::nullopt;
        }
    }

    Inflated out;
    if (!parse_metadata(ByteView(head).subspan(4), out)) {
        return std::nullopt;
    }
    // Parsed, the text goes at once: an index of millions of entries is not held twice while
    // the blob is read.
    const std::size_t head_size = head.size();
    SecureBytes().swap(head);
    if (may_index && !clean) {
        // Not this program's layout: the blob's length is the stream's, not the index's.
        if (!detail::index_points(inflater, head_size, adler, out) ||
            !read_end(inflater, cursor, adler)) {
            return std::nullopt;
        }
        return out;
    }
    const std::vector<FileRange> ranges = index_schema::entry_ranges(out.metadata);
    const std::size_t blob_size = described_blob_size(ranges);
    // head.size() <= max_size: read_head held it to that. A blob that is not kept costs no
    // memory for its length, only for its count of pieces, which the stream's length bounds.
    const bool too_large = keep == Keep::blob && blob_size > max_size - head_size;
    if (too_large || blob_size > output_bound) {
        return std::nullopt;
    }
    if (keep == Keep::locations) {
        // Only a stream whose every piece starts at a clean cut can be read back piece by piece.
        if (decoder != Decoder::fast ||
            !locate_blob(inflater, cursor, blob_cuts(ranges, blob_size), adler, out) ||
            !read_end(inflater, cursor, adler)) {
            return std::nullopt;
        }
        return out;
    }
    reserve_blob(out.blob, blob_size);
    if (!read_blob(inflater, cursor, blob_cuts(ranges, blob_size), clean, decoder, adler, out) ||
        !read_end(inflater, cursor, adler)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace dolbrix::pieces
