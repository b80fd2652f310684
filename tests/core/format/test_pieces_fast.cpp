// Reading the pieces with libdeflate gives exactly what zlib gives: the same metadata, blob and
// kept pieces for every layout, the same refusals for damaged and foreign streams, and zlib takes
// over wherever the end of a piece cannot be told for sure.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "core/format/piece_file.h"
#include "core/format/pieces.h"
#include "core/format/vault_header.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
using pieces::Decoder;
using pieces::PIECE_SIZE;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

constexpr std::size_t kMaxSize = std::size_t{1} << 30;

// The stream handed over in spans of `span` bytes.
std::optional<pieces::Inflated> inflate_in_spans(ByteView stream, std::size_t span,
                                                 Decoder decoder) {
    std::size_t pos = 0;
    const pieces::StreamSource next = [&]() -> ByteView {
        const std::size_t take = std::min(span, stream.size() - pos);
        const ByteView out = stream.subspan(pos, take);
        pos += take;
        return out;
    };
    return pieces::inflate_pieces(stream.size(), next, kMaxSize, decoder);
}

// Both readers agree: the same outcome, and when there is one, the same content and pieces.
void expect_same(const std::optional<pieces::Inflated>& fast,
                 const std::optional<pieces::Inflated>& zlib) {
    ASSERT_EQ(fast.has_value(), zlib.has_value());
    if (!fast) {
        return;
    }
    EXPECT_EQ(fast->metadata, zlib->metadata);
    EXPECT_TRUE(fast->blob == zlib->blob);
    // The same pieces are kept. Their bytes may differ by a flush's empty block: where a
    // piece's data happens to end on a byte boundary, zlib stops before the block and leaves it
    // to the next piece, while libdeflate keeps each piece as it was written.
    EXPECT_EQ(fast->cache.count(), zlib->cache.count());
    EXPECT_EQ(zlib->fast_pieces, 0u);
}

// The number of pieces the layout cuts the blob of `c` into.
std::size_t piece_count(const testing::Content& c) {
    const auto ranges = index_schema::entry_ranges(c.metadata);
    return pieces::blob_cuts(ranges, pieces::described_blob_size(ranges)).size();
}

// `size` bytes of noise with the end of a flush (00 00 FF FF) written every `every` bytes: a
// stored piece whose data holds candidates that are not its end.
SecureBytes noise_with_flush_ends(std::size_t size, std::size_t every, unsigned seed) {
    SecureBytes out = random_bytes(size, seed);
    static constexpr std::array<std::uint8_t, 4> kEnd = {0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t at = every; at + kEnd.size() < size; at += every) {
        std::memcpy(out.data() + at, kEnd.data(), kEnd.size());
    }
    return out;
}

struct Layout {
    const char* name;
    std::vector<SecureBytes> files;
};

std::vector<Layout> layouts() {
    return {
        {"no files", {}},
        {"one empty file", {SecureBytes{}}},
        {"text", {text_bytes(300000, 1)}},
        {"noise", {random_bytes(PIECE_SIZE + 10, 2)}},
        {"mixed, empty between",
         {text_bytes(PIECE_SIZE * 2 + 3, 3), SecureBytes{}, random_bytes(70000, 4),
          text_bytes(999, 5)}},
        {"exactly one piece each", {text_bytes(PIECE_SIZE, 6), random_bytes(PIECE_SIZE, 7)}},
        {"many tiny files", std::vector<SecureBytes>(300, text_bytes(17, 8))},
        {"a byte each", {SecureBytes{1}, SecureBytes{0}, SecureBytes{0xFF}}},
    };
}

TEST(FastPieces, EveryLayoutReadsAsZlibReadsItAndEveryPieceByLibdeflate) {
    const std::vector<Layout> cases = layouts();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const testing::Content c = content_of(tc.files);
        const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
        const auto zlib = pieces::inflate_pieces(stream, kMaxSize, Decoder::zlib);
        ASSERT_TRUE(zlib.has_value());
        EXPECT_TRUE(zlib->blob == c.blob);
        for (const std::size_t span : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            SCOPED_TRACE("span " + std::to_string(span));
            const auto fast = inflate_in_spans(stream, span, Decoder::fast);
            expect_same(fast, zlib);
            ASSERT_TRUE(fast.has_value());
            EXPECT_EQ(fast->fast_pieces, piece_count(c));
        }
    }
}

// `data` as stored blocks of at most 65535 bytes, none of them final.
void append_stored(SecureBytes& out, ByteView data) {
    for (std::size_t at = 0; at < data.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const std::uint8_t header[5] = {
            0x00, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        out.insert(out.end(), header, header + 5);
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
}

// `data` deflated on its own and ended by a full flush, as a piece is.
void append_deflated(SecureBytes& out, ByteView data) {
    z_stream strm{};
    ASSERT_EQ(deflateInit2(&strm, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    SecureBytes piece(deflateBound(&strm, data.size()) + 64);
    strm.next_in = const_cast<std::uint8_t*>(data.data());
    strm.avail_in = static_cast<uInt>(data.size());
    strm.next_out = piece.data();
    strm.avail_out = static_cast<uInt>(piece.size());
    ASSERT_EQ(deflate(&strm, Z_FULL_FLUSH), Z_OK);
    piece.resize(strm.total_out);
    deflateEnd(&strm);
    out.insert(out.end(), piece.begin(), piece.end());
}

// A stream made by hand for `files` (each at most one piece): the zlib header, the index as
// stored blocks (so that its bytes end on a byte boundary) and an empty stored block, each file
// as stored blocks or, unlike this program's runs, deflated in one go with a single flush, the
// final block and the Adler-32.
struct Handmade {
    testing::Content content;
    SecureBytes stream;
};
Handmade handmade_stream(const std::vector<SecureBytes>& files, const std::vector<bool>& stored) {
    Handmade out{content_of(files), {}};
    const SecureBytes ours = Access::serialize_payload(out.content.metadata, out.content.blob);
    SecureBytes payload(out.content.blob.size() + (1 << 20));
    uLongf payload_len = payload.size();
    EXPECT_EQ(uncompress(payload.data(), &payload_len, ours.data(), ours.size()), Z_OK);
    payload.resize(payload_len);
    SecureBytes& stream = out.stream;
    stream = {0x78, 0x01};
    append_stored(stream, ByteView(payload).first(payload.size() - out.content.blob.size()));
    const std::uint8_t empty_stored[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), empty_stored, empty_stored + 5);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stored[i]) {
            append_stored(stream, files[i]);
        } else {
            append_deflated(stream, files[i]);
        }
    }
    const std::uint32_t adler = adler32(1, payload.data(), static_cast<uInt>(payload.size()));
    const std::uint8_t end[6] = {0x03,
                                 0x00,
                                 static_cast<std::uint8_t>(adler >> 24),
                                 static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8),
                                 static_cast<std::uint8_t>(adler)};
    stream.insert(stream.end(), end, end + 6);
    return out;
}

TEST(FastPieces, AFlushBlockLeftBeforeTheFirstPieceIsPassed) {
    // The index's reader stops where its stored blocks end, before the flush's empty stored
    // block, which then stands before the first piece (noise, itself stored blocks).
    const Handmade h =
        handmade_stream({random_bytes(PIECE_SIZE, 1), text_bytes(70000, 2)}, {true, false});
    const auto fast = pieces::inflate_pieces(h.stream, kMaxSize, Decoder::fast);
    expect_same(fast, pieces::inflate_pieces(h.stream, kMaxSize, Decoder::zlib));
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(fast->blob == h.content.blob);
    EXPECT_EQ(fast->fast_pieces, 2u);
}

TEST(FastPieces, PiecesWithOneFlushEachAreFoundWhereReadingAheadGuessedWrong) {
    // Reading ahead expects a flush after every run of a piece; these have one flush at the end,
    // so each guess takes in the pieces after it and fails, and the piece is read again alone.
    std::vector<SecureBytes> files;
    std::vector<bool> stored;
    for (unsigned k = 0; k < 12; ++k) {
        files.push_back(k % 3 == 2 ? random_bytes(PIECE_SIZE - k, k) : text_bytes(PIECE_SIZE, k));
        stored.push_back(k % 3 == 2);
    }
    const Handmade h = handmade_stream(files, stored);
    for (const std::size_t span : {std::size_t{1} << 20, std::size_t{65536}}) {
        SCOPED_TRACE("span " + std::to_string(span));
        const auto fast = inflate_in_spans(h.stream, span, Decoder::fast);
        expect_same(fast, pieces::inflate_pieces(h.stream, kMaxSize, Decoder::zlib));
        ASSERT_TRUE(fast.has_value());
        EXPECT_TRUE(fast->blob == h.content.blob);
        EXPECT_EQ(fast->fast_pieces, files.size());
    }
}

TEST(FastPieces, FlushEndsInsideAPieceAreSkippedAndTooManyLeaveTheRestToZlib) {
    // A piece of text and then noise: deflate shrinks it as a whole but writes the noise as
    // stored blocks of its own, so the four bytes written into the noise stand in the piece's
    // deflated bytes as they are: candidates that end the piece too early.
    const struct {
        const char* name;
        std::size_t every;
        bool all_fast;
    } cases[] = {
        {"three inside the piece", PIECE_SIZE / 4, true},
        {"five inside the piece", PIECE_SIZE / 6, true},
        {"hundreds inside the piece", 4096, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        SecureBytes mixed = text_bytes(PIECE_SIZE / 2, 4);
        const SecureBytes noise = noise_with_flush_ends(PIECE_SIZE / 2, tc.every / 2, 2);
        mixed.insert(mixed.end(), noise.begin(), noise.end());
        const testing::Content c =
            content_of({text_bytes(5000, 1), mixed, text_bytes(PIECE_SIZE + 7, 3)});
        const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
        const auto zlib = pieces::inflate_pieces(stream, kMaxSize, Decoder::zlib);
        const auto fast = pieces::inflate_pieces(stream, kMaxSize, Decoder::fast);
        expect_same(fast, zlib);
        ASSERT_TRUE(fast.has_value());
        EXPECT_TRUE(fast->blob == c.blob);
        // The text before the noise is always libdeflate's; past too many candidates, zlib
        // reads the noise and everything after it.
        EXPECT_EQ(fast->fast_pieces, tc.all_fast ? piece_count(c) : 1u);
    }
}

TEST(FastPieces, ADamagedPieceIsRefusedByBoth) {
    const testing::Content c =
        content_of({text_bytes(PIECE_SIZE + 5, 1), random_bytes(200000, 2), text_bytes(90000, 3)});
    const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
    // Places in the deflated text, in the noise's stored data and in its block headers, and
    // near the end, each flipped in turn.
    for (const std::size_t at : {stream.size() / 10, stream.size() / 3, stream.size() / 2,
                                 stream.size() - 4000, stream.size() - 9}) {
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " mask " + std::to_string(mask));
            SecureBytes bad = stream;
            bad[at] ^= mask;
            const auto zlib = pieces::inflate_pieces(bad, kMaxSize, Decoder::zlib);
            const auto fast = pieces::inflate_pieces(bad, kMaxSize, Decoder::fast);
            EXPECT_FALSE(zlib.has_value());
            expect_same(fast, zlib);
        }
    }
}

TEST(FastPieces, AnotherWritersStreamIsLeftToZlibAsBefore) {
    // One ordinary zlib stream of the payload, and the same written with a sync flush after
    // every 64 KiB: neither has our pieces.
    const testing::Content c = content_of({text_bytes(400000, 1), random_bytes(300000, 2)});
    const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
    SecureBytes payload(stream.size() * 2 + (1 << 20));
    uLongf payload_len = payload.size();
    ASSERT_EQ(uncompress(payload.data(), &payload_len, stream.data(), stream.size()), Z_OK);
    payload.resize(payload_len);
    for (const int flush : {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        SCOPED_TRACE("flush " + std::to_string(flush));
        z_stream strm{};
        ASSERT_EQ(deflateInit(&strm, 6), Z_OK);
        SecureBytes other(deflateBound(&strm, payload.size()) + 4096);
        strm.next_out = other.data();
        strm.avail_out = static_cast<uInt>(other.size());
        for (std::size_t at = 0; at < payload.size(); at += 65536) {
            strm.next_in = payload.data() + at;
            strm.avail_in = static_cast<uInt>(std::min<std::size_t>(65536, payload.size() - at));
            ASSERT_EQ(deflate(&strm, flush), Z_OK);
        }
        ASSERT_EQ(deflate(&strm, Z_FINISH), Z_STREAM_END);
        other.resize(strm.total_out);
        deflateEnd(&strm);
        const auto fast = pieces::inflate_pieces(other, kMaxSize, Decoder::fast);
        expect_same(fast, pieces::inflate_pieces(other, kMaxSize, Decoder::zlib));
        if (fast) {
            EXPECT_TRUE(fast->blob == c.blob);
        }
    }
}

TEST(FastPieces, PublishedVectorsReadTheSameWithEitherInflater) {
    const std::filesystem::path dir = std::filesystem::path(DOLBRIX_TEST_DATA) / "vectors";
    std::ifstream in(dir / "vectors.json");
    const nlohmann::json vectors = nlohmann::json::parse(in)["vectors"];
    CryptoManager crypto;
    int read = 0;
    for (const auto& v : vectors) {
        const std::string file = v["file"];
        SCOPED_TRACE(file);
        const Bytes image = testing::read_bytes(dir / file);
        if (image.size() < VaultHeader::PAYLOAD_OFFSET + CryptoManager::TAG_SIZE) {
            continue;
        }
        const ByteView all(image);
        VaultHeader header;
        try {
            header = VaultHeader::parse_start(all);
        } catch (const std::exception&) {
            continue;  // refused before any stream exists
        }
        SecureBytes stream;
        try {
            const SecureBytes key =
                crypto.derive_key(v["password"].get<std::string>(), header.salt, header.kdf_cost());
            stream = crypto.decrypt(all.subspan(38, 12), all.subspan(50), key, all.first(38));
        } catch (const std::exception&) {
            continue;  // no stream to read: a wrong password or a changed byte
        }
        ++read;
        expect_same(pieces::inflate_pieces(stream, kMaxSize, Decoder::fast),
                    pieces::inflate_pieces(stream, kMaxSize, Decoder::zlib));
    }
    EXPECT_GE(read, 8);  // the valid vectors and the sealed ones
}

// Reading without keeping the blob records every piece: the pieces follow each other through
// the whole blob, each one's deflated bytes lie in the stream where it says and hash as it says,
// and inflate alone to exactly its part of the blob. The metadata is the same as when the blob is
// kept, and a damaged stream is refused the same way.
TEST(FastPieces, LocationsTileTheBlobAndEachPieceReadsBackAlone) {
    for (const Layout& tc : layouts()) {
        SCOPED_TRACE(tc.name);
        const testing::Content c = content_of(tc.files);
        const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
        const auto located =
            pieces::inflate_pieces(stream, kMaxSize, Decoder::fast, pieces::Keep::locations);
        ASSERT_TRUE(located.has_value());
        EXPECT_EQ(located->metadata, c.metadata);
        EXPECT_TRUE(located->blob.empty());
        EXPECT_EQ(located->cache.count(), 0u);
        ASSERT_EQ(located->locations.size(), piece_count(c));
        std::uint64_t blob_at = 0;
        std::uint64_t stream_at = 0;
        for (const pieces::Location& piece : located->locations) {
            EXPECT_EQ(piece.blob_at, blob_at);
            EXPECT_GE(piece.stream_at, stream_at);
            ASSERT_LE(piece.stream_at + piece.deflated_size, stream.size());
            const ByteView deflated =
                ByteView(stream).subspan(piece.stream_at, piece.deflated_size);
            EXPECT_TRUE(piece_tag_matches(piece.tag, deflated));
            SecureBytes out(piece.size);
            PieceFile::inflate(piece, deflated, out.data());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), c.blob.begin() + piece.blob_at));
            blob_at += piece.size;
            stream_at = piece.stream_at + piece.deflated_size;
        }
        EXPECT_EQ(blob_at, c.blob.size());

        // One flipped bit in the middle of the stream: refused, as reading the blob refuses it.
        if (stream.size() > 64) {
            SecureBytes damaged = stream;
            damaged[damaged.size() / 2] ^= 0x10;
            const auto kept = pieces::inflate_pieces(damaged, kMaxSize, Decoder::zlib);
            const auto refused =
                pieces::inflate_pieces(damaged, kMaxSize, Decoder::fast, pieces::Keep::locations);
            EXPECT_FALSE(kept.has_value());
            EXPECT_FALSE(refused.has_value());
        }
    }
}

// Deflated bytes that do not inflate to the recorded piece are refused, never given out.
TEST(FastPieces, APieceThatInflatesToOtherBytesIsRefused) {
    const testing::Content c = content_of({text_bytes(300000, 9)});
    const SecureBytes stream = Access::serialize_payload(c.metadata, c.blob);
    const auto located =
        pieces::inflate_pieces(stream, kMaxSize, Decoder::fast, pieces::Keep::locations);
    ASSERT_TRUE(located.has_value());
    ASSERT_EQ(located->locations.size(), 1u);
    const pieces::Location& piece = located->locations[0];
    SecureBytes other(
        stream.begin() + static_cast<std::ptrdiff_t>(piece.stream_at),
        stream.begin() + static_cast<std::ptrdiff_t>(piece.stream_at + piece.deflated_size));
    other[other.size() / 3] ^= 0x01;
    SecureBytes out(piece.size);
    EXPECT_THROW(PieceFile::inflate(piece, other, out.data()), ContainerError);
}

}  // namespace
}  // namespace dolbrix
