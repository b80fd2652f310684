#include "core/format/stream_reader.h"

#include <zlib.h>

#include <libdeflate.h>
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/piece_table.h"
#include "core/format/pieces_raw_inflater.h"
#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces {
namespace {

using detail::RawInflater;
using detail::StreamCursor;

// Deflate's densest code: a match of 258 bytes costs at least 2 bits, so raw data of n bytes
// inflates to at most n * 1032 bytes. The slack keeps the bound generous for tiny streams.
constexpr std::uint64_t kMaxRatio = 1032;
constexpr std::uint64_t kRatioSlack = 65536;
// The metadata text's first allocation; it then doubles with what has arrived.
constexpr std::size_t kFirstHeadChunk = std::size_t{64} << 10;
// Deflated bytes cut out of the stream before the pool inflates them.
constexpr std::size_t kBatchBytes = std::size_t{16} << 20;
constexpr std::size_t kBatchPieces = 1024;

// CMF and FLG, as any deflating zlib writes them.
bool read_zlib_header(StreamCursor& cursor) {
    std::uint8_t bytes[2];
    if (!cursor.read(bytes, 2)) {
        return false;
    }
    const unsigned cmf = bytes[0];
    const unsigned flg = bytes[1];
    // Deflate (CM 8), a window of at most 32 KiB (CINFO <= 7), the check (FCHECK), and no preset
    // dictionary (FDICT), which no writer of ours sets.
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

std::uint64_t output_bound_of(std::uint64_t raw_size) {
    if (raw_size > (UINT64_MAX - kRatioSlack) / kMaxRatio) {
        return UINT64_MAX;
    }
    return raw_size * kMaxRatio + kRatioSlack;
}

// The head, at most `limit` bytes. The length is not yet authenticated: the text's buffer grows
// only as its bytes arrive, so a forged length costs no more than the data that backs it.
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

// False for any text the ordinary way must report on.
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

// The trailer, the Adler-32 of the payload, and nothing after it.
bool read_trailer(StreamCursor& cursor, uLong adler) {
    std::uint8_t trailer[4];
    return cursor.read(trailer, 4) && cursor.at_exact_end() &&
           static_cast<std::uint32_t>(adler) == unpack_uint32(ByteView(trailer, 4));
}

struct Decompressor {
    Decompressor() : d(libdeflate_alloc_decompressor()) {
        if (d == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Decompressor() { libdeflate_free_decompressor(d); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    libdeflate_decompressor* d;
};

bool inflate_with(libdeflate_decompressor* d, std::uint8_t* deflated, std::size_t n,
                  std::uint8_t* out, std::size_t size) {
    std::memcpy(deflated + n, FINAL_BLOCK, sizeof FINAL_BLOCK);
    std::size_t used = 0;
    std::size_t made = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(
        d, deflated, n + sizeof FINAL_BLOCK, out, size, &used, &made);
    return rc == LIBDEFLATE_SUCCESS && used == n + sizeof FINAL_BLOCK && made == size;
}

// The pieces cut out of the stream and not yet inflated: their deflated bytes one after the
// other in one buffer kept from batch to batch, each followed by room for the final block; and
// one buffer of output and one decompressor for each thread of the pool.
class Batch {
  public:
    explicit Batch(TaskPool& pool) : pool_(pool), out_(pool.threads() + 1), d_(pool.threads() + 1) {
        bytes_.reserve(kBatchBytes + PIECE_SIZE + 4096);
    }
    // Room for the next piece's `n` deflated bytes.
    std::uint8_t* add(std::size_t n) {
        at_.push_back(bytes_.size());
        bytes_.resize(bytes_.size() + n + sizeof FINAL_BLOCK);
        return bytes_.data() + at_.back();
    }
    bool full() const { return bytes_.size() >= kBatchBytes || at_.size() >= kBatchPieces; }
    // Inflates every piece, each checked, the sums of piece i in locations[first + i].
    void inflate(std::vector<Location>& locations) {
        pool_.run(at_.size(), [&](std::size_t i, std::size_t w) {
            Location& loc = locations[first_ + i];
            const auto size = static_cast<std::size_t>(loc.size);
            if (out_[w].size() < size) {
                out_[w].resize(size);
            }
            std::uint8_t* deflated = bytes_.data() + at_[i];
            const auto n = static_cast<std::size_t>(loc.deflated_size);
            if (!inflate_with(d_[w].d, deflated, n, out_[w].data(), size)) {
                throw TableMismatch();
            }
            loc.adler = adler_of(ByteView(out_[w].data(), size));
            loc.tag = piece_tag(ByteView(deflated, n));
        });
        first_ += at_.size();
        at_.clear();
        bytes_.clear();
    }

  private:
    TaskPool& pool_;
    SecureBytes bytes_;
    std::vector<std::size_t> at_;
    std::size_t first_ = 0;
    std::vector<SecureBytes> out_;
    std::vector<Decompressor> d_;
};

// The table's way, from the end of the head on: the inflater has produced the head and nothing
// more.
void read_by_table(const Table& read, std::uint64_t stream_size, RawInflater& inflater,
                   StreamCursor& cursor, uLong& adler, Inflated& out, TaskPool& pool) {
    const std::vector<std::uint64_t>& table = read.deflated;
    // No piece is longer than PIECE_SIZE: a length the table's count cannot cover is forged, and
    // is refused before any cut is made of it.
    if (read.blob_size / PIECE_SIZE > table.size() || read.blob_size > SIZE_MAX) {
        throw TableMismatch();
    }
    const auto ranges = index_schema::entry_ranges(out.metadata);
    const std::vector<std::size_t> cuts =
        blob_cuts(ranges, static_cast<std::size_t>(read.blob_size));
    if (cuts.size() != table.size()) {
        throw TableMismatch();
    }
    // Every length bounded by its piece stored; the head's deflated bytes are what is left
    // between the zlib header and the pieces, the final block and the trailer.
    std::uint64_t pieces_size = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::uint64_t size = cuts[i] - (i == 0 ? 0 : cuts[i - 1]);
        if (table[i] == 0 || table[i] > stored_size(size)) {
            throw TableMismatch();
        }
        pieces_size += table[i];
    }
    constexpr std::uint64_t kFrame = sizeof ZLIB_HEADER + sizeof FINAL_BLOCK + 4;
    if (pieces_size > stream_size || stream_size - pieces_size < kFrame) {
        throw TableMismatch();
    }
    const std::uint64_t head_end = stream_size - pieces_size - sizeof FINAL_BLOCK - 4;
    if (!inflater.pass_to(head_end - sizeof ZLIB_HEADER)) {
        throw TableMismatch();
    }
    // From here on the cursor hands out the pieces in their exact lengths: the table's lengths
    // end them at the final block, just before the trailer.
    inflater.give_back_unconsumed();
    std::uint64_t at = head_end;
    out.locations.reserve(cuts.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const std::uint64_t from = i == 0 ? 0 : cuts[i - 1];
        out.locations.push_back({from, cuts[i] - from, at, table[i], 1, NO_POINT, {}});
        at += table[i];
    }
    Batch batch(pool);
    for (const Location& loc : out.locations) {
        const auto n = static_cast<std::size_t>(loc.deflated_size);
        if (!cursor.read(batch.add(n), n)) {
            throw TableMismatch();
        }
        if (batch.full()) {
            batch.inflate(out.locations);
        }
    }
    batch.inflate(out.locations);
    for (const Location& loc : out.locations) {
        adler = adler32_combine64(adler, loc.adler, static_cast<z_off64_t>(loc.size));
    }
    std::uint8_t end[sizeof FINAL_BLOCK];
    if (!cursor.read(end, sizeof end) || std::memcmp(end, FINAL_BLOCK, sizeof FINAL_BLOCK) != 0) {
        throw TableMismatch();
    }
}

}  // namespace

bool inflate_exactly(std::uint8_t* deflated, std::size_t n, std::uint8_t* out, std::size_t size) {
    const Decompressor d;
    return inflate_with(d.d, deflated, n, out, size);
}

std::optional<Inflated> read_stream(std::uint64_t stream_size, const StreamSource& next,
                                    std::size_t max_size, ByteView nonce, TaskPool& pool) {
    if (stream_size < 2 + 4) {
        return std::nullopt;
    }
    StreamCursor cursor(stream_size, next);
    if (!read_zlib_header(cursor)) {
        return std::nullopt;
    }
    RawInflater inflater(cursor);
    if (!inflater.ok()) {
        return std::nullopt;
    }
    // Another writer's stream is read back from its start: its first span begins with the head.
    inflater.start_recording();
    SecureBytes head;
    const std::uint64_t head_limit = std::min<std::uint64_t>(
        {max_size, output_bound_of(stream_size - 6), 4 + codec::MAX_INDEX_TEXT});
    if (!read_head(inflater, head_limit, head)) {
        return std::nullopt;
    }
    uLong adler = adler32_combine64(1, adler_of(head), static_cast<z_off64_t>(head.size()));
    Inflated out;
    if (!parse_metadata(ByteView(head).subspan(4), out)) {
        return std::nullopt;
    }
    const std::size_t head_size = head.size();
    SecureBytes().swap(head);  // parsed: an index of millions of entries is not held twice
    const Table table = take_table(out.metadata, nonce);
    if (table.state == TableState::malformed) {
        throw TableMismatch();
    }
    if (table.state == TableState::valid) {
        inflater.stop_recording();
        read_by_table(table, stream_size, inflater, cursor, adler, out, pool);
        if (!read_trailer(cursor, adler)) {
            throw TableMismatch();
        }
        out.from_table = true;
        return out;
    }
    if (!detail::index_points(inflater, head_size, adler, out) || !inflater.finish() ||
        !read_trailer(cursor, adler)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace dolbrix::pieces
