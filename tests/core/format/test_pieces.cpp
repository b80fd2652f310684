// The payload stream laid out in independently compressed pieces: any zlib reader inflates it,
// a reopened vault gets its pieces back, a save that splices kept pieces writes exactly what a
// fresh compression would, and no change to the blob can make a kept piece stand in for it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/format/container.h"
#include "core/format/pieces.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
using Json = IndexJson;
using pieces::PIECE_SIZE;
using testing::Content;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

constexpr const char* kPw = testing::PieceVaultTest::kPassword;

// The plaintext zlib stream of a fast-mode vault image.
SecureBytes stream_of(const std::filesystem::path& vault) {
    const Bytes image = testing::read_bytes(vault);
    const ByteView all(image);
    CryptoManager crypto;
    const SecureBytes key = crypto.derive_key(kPw, all.subspan(10, 16), true);
    return crypto.decrypt(all.subspan(38, 12), all.subspan(50), key, all.first(38));
}

// Plain zlib, as any other reader would inflate it.
SecureBytes zlib_inflate(ByteView stream, std::size_t size) {
    SecureBytes out(size + 1);
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, stream.data(), stream.size()), Z_OK);
    out.resize(len);
    return out;
}

SecureBytes payload_of(const Content& c) {
    SecureBytes text;
    codec::append_json(c.metadata, text);
    SecureBytes out(4, 0);
    const Bytes len = pack_uint32(static_cast<std::int64_t>(text.size()));
    std::copy(len.begin(), len.end(), out.begin());
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), c.blob.begin(), c.blob.end());
    return out;
}

using PiecesTest = testing::PieceVaultTest;

TEST_F(PiecesTest, StreamIsOneOrdinaryZlibStreamOfThePayload) {
    // Text, random, empty, and files that span several pieces.
    const Content c = content_of({text_bytes(5000, 1), random_bytes(70000, 2), SecureBytes{},
                                  text_bytes(PIECE_SIZE * 2 + 17, 3),
                                  random_bytes(PIECE_SIZE + 5, 4), text_bytes(1, 5)});
    container_.save(kPw, c.metadata, c.blob);
    const SecureBytes stream = stream_of(path_);
    const SecureBytes expected = payload_of(c);
    EXPECT_EQ(zlib_inflate(stream, expected.size()), expected);
    EXPECT_EQ(stream.size(), Access::serialize_payload(c.metadata, c.blob).size());
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);  // the default level's header
}

TEST_F(PiecesTest, ReopenedVaultRecoversItsPiecesAndSplicedSaveEqualsFreshCompression) {
    const Content c =
        content_of({text_bytes(300000, 1), random_bytes(PIECE_SIZE + 10, 2),
                    text_bytes(PIECE_SIZE * 2 + 3, 3), SecureBytes{}, text_bytes(999, 4)});
    container_.save(kPw, c.metadata, c.blob);

    VaultContainer fresh(path_);
    auto [metadata, blob] = reopen(fresh);
    EXPECT_EQ(metadata, c.metadata);
    EXPECT_EQ(blob, c.blob);
    // Files added after opening fit without moving (and so briefly doubling) the blob.
    EXPECT_GE(blob.capacity(), blob.size() + blob.size() / 2);
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size());
    EXPECT_EQ(Access::pieces(fresh).count(), cuts.size());
    // The random piece of PIECE_SIZE bytes is written as stored blocks and not kept.
    EXPECT_LT(Access::pieces(fresh).kept_bytes(), c.blob.size() / 2);

    // Remove the first file, as the file system does, and save through the kept pieces.
    Content removed =
        content_of({random_bytes(PIECE_SIZE + 10, 2), text_bytes(PIECE_SIZE * 2 + 3, 3),
                    SecureBytes{}, text_bytes(999, 4)});
    fresh.save(kPw, removed.metadata, removed.blob);
    EXPECT_EQ(stream_of(path_), Access::serialize_payload(removed.metadata, removed.blob));
    fresh.close();
    VaultContainer again(path_);
    const auto [metadata2, blob2] = reopen(again);
    EXPECT_EQ(metadata2, removed.metadata);
    EXPECT_EQ(blob2, removed.blob);
}

TEST_F(PiecesTest, ChangedBytesWithTheSameAdlerAreNeverTakenFromTheCache) {
    const Content c = content_of({text_bytes(200000, 7), text_bytes(50000, 8)});
    container_.save(kPw, c.metadata, c.blob);
    VaultContainer fresh(path_);
    reopen(fresh);
    ASSERT_GT(Access::pieces(fresh).count(), 0u);

    // +1, -2, +1 on three neighbouring bytes keeps both Adler-32 sums.
    Content changed = c;
    changed.blob[1000] += 1;
    changed.blob[1001] -= 2;
    changed.blob[1002] += 1;
    ASSERT_EQ(adler32(1, c.blob.data(), 200000), adler32(1, changed.blob.data(), 200000));
    ASSERT_NE(changed.blob, c.blob);

    fresh.save(kPw, changed.metadata, changed.blob);
    fresh.close();
    VaultContainer again(path_);
    EXPECT_EQ(reopen(again).second, changed.blob);
}

TEST_F(PiecesTest, AFilesPiecesMadeWhenAddedAreSplicedIntoTheNextSave) {
    const Content c = content_of({text_bytes(300000, 1), text_bytes(999, 2)});
    container_.save(kPw, c.metadata, c.blob);
    VaultContainer fresh(path_);
    reopen(fresh);
    const std::size_t kept = Access::pieces(fresh).count();

    // A file of two whole pieces and a short one, compressed as it is added.
    const SecureBytes added = text_bytes(PIECE_SIZE * 2 + 4321, 3);
    fresh.keep_pieces_of(added);
    ASSERT_EQ(Access::pieces(fresh).count(), kept + 3);
    const ByteView first = ByteView(added).first(PIECE_SIZE);
    const auto made = Access::pieces(fresh).find(first, adler32(1, first.data(), first.size()));
    ASSERT_TRUE(made.has_value());
    ASSERT_FALSE(made->stored());

    const Content grown = content_of({text_bytes(300000, 1), text_bytes(999, 2), added});
    fresh.save(kPw, grown.metadata, grown.blob);
    // Written exactly as a fresh compression, from the very bytes made at the add.
    EXPECT_EQ(stream_of(path_), Access::serialize_payload(grown.metadata, grown.blob));
    const auto used = Access::pieces(fresh).find(first, adler32(1, first.data(), first.size()));
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->owner, made->owner);
    EXPECT_EQ(
        Access::pieces(fresh).count(),
        pieces::blob_cuts(index_schema::entry_ranges(grown.metadata), grown.blob.size()).size());

    // Pieces made for bytes that changed before the save are not used; what is saved is right.
    SecureBytes other = text_bytes(PIECE_SIZE + 10, 4);
    fresh.keep_pieces_of(other);
    other[5] ^= 0x20;
    const Content changed = content_of({text_bytes(300000, 1), other});
    fresh.save(kPw, changed.metadata, changed.blob);
    fresh.close();
    VaultContainer again(path_);
    EXPECT_EQ(reopen(again).second, changed.blob);
}

TEST_F(PiecesTest, StreamWrittenWhilePlannedEqualsThePlannedStreamAndStopsOnAFailedWrite) {
    const Content c =
        content_of({text_bytes(300000, 1), random_bytes(PIECE_SIZE + 10, 2),
                    text_bytes(PIECE_SIZE * 3 + 3, 3), SecureBytes{}, text_bytes(999, 4)});
    const SecureBytes head = text_bytes(5000, 9);
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size());
    const pieces::Plan plan = pieces::plan_stream(head, c.blob, cuts, nullptr);
    SecureBytes planned;
    std::size_t writes = 0;
    pieces::write_stream(plan, head, c.blob, [&](ByteView part) {
        planned.insert(planned.end(), part.begin(), part.end());
        ++writes;
    });
    const pieces::PieceCache from_plan = pieces::cache_of(plan);

    // Without a cache, and with the pieces of the planned stream: the same bytes either way.
    for (const pieces::PieceCache* cache :
         {static_cast<const pieces::PieceCache*>(nullptr), &from_plan}) {
        SecureBytes streamed;
        const pieces::PieceCache kept = pieces::stream_pieces(
            head, c.blob, cuts, cache,
            [&](ByteView part) { streamed.insert(streamed.end(), part.begin(), part.end()); });
        EXPECT_EQ(streamed, planned);
        EXPECT_EQ(kept.count(), cuts.size());
        EXPECT_EQ(kept.kept_bytes(), from_plan.kept_bytes());
    }

    // A write that fails early, midway or at the very end is the caller's failure, after the
    // workers stopped.
    for (const std::size_t failing : {std::size_t{0}, std::size_t{3}, writes - 1}) {
        std::size_t calls = 0;
        EXPECT_THROW(pieces::stream_pieces(head, c.blob, cuts, &from_plan,
                                           [&](ByteView) {
                                               if (calls++ == failing) {
                                                   throw std::runtime_error("disk full");
                                               }
                                           }),
                     std::runtime_error)
            << failing;
    }
}

// The stream handed out in spans of `span` bytes; `size_delta` bytes dropped from (negative) or
// added to (positive) its end.
std::optional<pieces::Inflated> inflate_in_spans(ByteView stream, std::size_t span,
                                                 int size_delta) {
    SecureBytes data(stream.begin(), stream.end());
    if (size_delta < 0) {
        data.resize(data.size() - static_cast<std::size_t>(-size_delta));
    } else {
        data.insert(data.end(), static_cast<std::size_t>(size_delta), 0);
    }
    std::size_t pos = 0;
    const pieces::StreamSource next = [&]() -> ByteView {
        const std::size_t take = std::min(span, data.size() - pos);
        const ByteView out = ByteView(data).subspan(pos, take);
        pos += take;
        return out;
    };
    return pieces::inflate_pieces(stream.size(), next, SIZE_MAX / 2);
}

TEST_F(PiecesTest, StreamArrivingInSpansGivesThePiecesOfTheWholeStream) {
    const Content c = content_of({text_bytes(300000, 1), random_bytes(PIECE_SIZE + 10, 2),
                                  SecureBytes{}, text_bytes(PIECE_SIZE + 3, 3)});
    container_.save(kPw, c.metadata, c.blob);
    const SecureBytes stream = stream_of(path_);
    const auto whole = pieces::inflate_pieces(stream, SIZE_MAX / 2);
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->cache.kept_bytes(), 0u);
    for (const std::size_t span :
         {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{65537}, PIECE_SIZE + 1}) {
        SCOPED_TRACE("span " + std::to_string(span));
        const auto split = inflate_in_spans(stream, span, 0);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->metadata, c.metadata);
        EXPECT_EQ(split->blob, c.blob);
        EXPECT_EQ(split->cache.count(), whole->cache.count());
        EXPECT_EQ(split->cache.kept_bytes(), whole->cache.kept_bytes());
        // A kept piece holds exactly the deflated bytes: found again for the same content.
        const ByteView first(c.blob.data(), 300000);
        EXPECT_TRUE(split->cache.find(first, adler32(1, first.data(), 300000)).has_value());
    }
    // A source that ends early or runs on past the announced size is not taken apart.
    for (const int delta : {-1, -5, 1}) {
        EXPECT_FALSE(inflate_in_spans(stream, 4096, delta).has_value()) << "delta " << delta;
    }
}

TEST_F(PiecesTest, HostileRangesStillRoundTrip) {
    Content c = content_of({text_bytes(40000, 1), random_bytes(30000, 2)});
    Json& files = c.metadata["files"];
    Json odd = Json::object();
    odd["offset"] = 35000;  // overlaps the others
    odd["size"] = 100000;   // reaches past the blob
    files["/overlap"] = odd;
    files["/negative"] = Json{{"offset", -5}, {"size", 3}};
    files["/text"] = Json{{"offset", "12"}, {"size", 1}};
    files["/not-an-object"] = 17;
    container_.save(kPw, c.metadata, c.blob);
    const SecureBytes expected = payload_of(c);
    EXPECT_EQ(zlib_inflate(stream_of(path_), expected.size()), expected);
    VaultContainer fresh(path_);
    const auto [metadata, blob] = reopen(fresh);
    EXPECT_EQ(metadata, c.metadata);
    EXPECT_EQ(blob, c.blob);
}

// Streams of other writers open: one whole-payload stream, and pieces whose flush points are
// not full flushes, so that later data refers back across them.
TEST_F(PiecesTest, OtherWritersStreamsOpenAndReferencesAcrossCutsAreRefused) {
    const SecureBytes shared = text_bytes(60000, 9);
    const Content c = content_of({shared, shared, text_bytes(100, 3)});
    const SecureBytes payload = payload_of(c);

    // Sync flushes at exactly the cuts of the layout: byte-aligned, but the window stays.
    z_stream strm{};
    ASSERT_EQ(deflateInit(&strm, 9), Z_OK);
    std::vector<std::size_t> marks;
    const std::size_t head = payload.size() - c.blob.size();
    marks.push_back(head);
    for (const std::size_t cut :
         pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size())) {
        marks.push_back(head + cut);
    }
    SecureBytes stream(deflateBound(&strm, payload.size()) + 1024);
    strm.next_out = stream.data();
    strm.avail_out = static_cast<uInt>(stream.size());
    std::size_t from = 0;
    for (const std::size_t mark : marks) {
        strm.next_in = const_cast<Bytef*>(payload.data() + from);
        strm.avail_in = static_cast<uInt>(mark - from);
        ASSERT_EQ(deflate(&strm, Z_SYNC_FLUSH), Z_OK);
        from = mark;
    }
    ASSERT_EQ(deflate(&strm, Z_FINISH), Z_STREAM_END);
    stream.resize(strm.total_out);
    deflateEnd(&strm);

    EXPECT_FALSE(pieces::inflate_pieces(stream, SIZE_MAX).has_value());

    const testing::ImageSealer sealer(kPw);
    for (const SecureBytes& sealed_stream : {stream, codec::compress(payload)}) {
        testing::write_bytes(path_, sealer.seal(sealed_stream, sealer.header(true)));
        VaultContainer fresh(path_);
        const auto [metadata, blob] = reopen(fresh);
        EXPECT_EQ(metadata, c.metadata);
        EXPECT_EQ(blob, c.blob);
        EXPECT_EQ(Access::pieces(fresh).count(), 0u);
    }
}

}  // namespace
}  // namespace dolbrix
