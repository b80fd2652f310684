// The payload's pieces across saves: a save that splices the pieces still in the vault file
// writes exactly the stream a fresh write of the same content would, and an index whose ranges
// are odd still reads back as it was saved.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/piece_table.h"
#include "core/format/pieces.h"
#include "core/format/vault_header.h"
#include "support/container_access.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
using pieces::PIECE_SIZE;
using testing::Content;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

class PiecesTest : public testing::PieceVaultTest {
  protected:
    // The vault's decrypted zlib stream and the nonce it was sealed under.
    std::pair<SecureBytes, Bytes> stream_of(const VaultContainer& c) const {
        const Bytes image = testing::read_bytes(path_);
        Bytes nonce(image.begin() + VaultHeader::NONCE_OFFSET,
                    image.begin() + VaultHeader::PAYLOAD_OFFSET);
        const Bytes sealed(image.begin() + VaultHeader::PAYLOAD_OFFSET, image.end());
        return {CryptoManager().decrypt(nonce, sealed, c.kept_key()->key,
                                        ByteView(image).first(VaultHeader::SIZE)),
                nonce};
    }
};

TEST_F(PiecesTest, ASplicedSaveWritesTheStreamOfAFreshOne) {
    const Content c =
        content_of({text_bytes(300000, 1), random_bytes(PIECE_SIZE + 10, 2),
                    text_bytes(PIECE_SIZE * 2 + 3, 3), SecureBytes{}, text_bytes(999, 4)});
    testing::save_bytes(container_, kPassword, c.metadata, c.blob);
    container_.close();

    VaultContainer fresh(path_);
    fresh.open();
    auto [metadata, blob] = fresh.load(kPassword);
    // Remove the first file as the file system does: every other piece is still in the file.
    metadata["files"].erase("/f0");
    for (auto& [name, entry] : metadata["files"].items()) {
        entry["offset"] = entry["offset"].get<std::uint64_t>() - 300000;
    }
    blob.cut(0, 300000);
    ASSERT_NE(blob.whole_piece(0, PIECE_SIZE), nullptr);
    (void)fresh.save(metadata, blob);

    const SecureBytes rest(c.blob.begin() + 300000, c.blob.end());
    const auto [stream, nonce] = stream_of(fresh);
    EXPECT_TRUE(stream == Access::serialize_payload(metadata, rest, nonce));
    fresh.close();
    VaultContainer again(path_);
    EXPECT_EQ(reopen(again), std::make_pair(metadata, rest));
}

TEST_F(PiecesTest, HostileRangesStillRoundTrip) {
    Content c = content_of({text_bytes(40000, 1), random_bytes(30000, 2)});
    IndexJson& files = c.metadata["files"];
    IndexJson odd = IndexJson::object();
    odd["offset"] = 35000;  // overlaps the others
    odd["size"] = 100000;   // reaches past the blob
    files["/overlap"] = odd;
    files["/negative"] = IndexJson{{"offset", -5}, {"size", 3}};
    files["/text"] = IndexJson{{"offset", "12"}, {"size", 1}};
    files["/not-an-object"] = 17;
    testing::save_bytes(container_, kPassword, c.metadata, c.blob);
    // Read the ordinary way, and by the table the save wrote.
    auto [ordinary, bytes] =
        Access::deserialize_payload(codec::decompress(stream_of(container_).first, SIZE_MAX / 2));
    ordinary.erase(pieces::TABLE_MEMBER);
    EXPECT_EQ(ordinary, c.metadata);
    EXPECT_EQ(bytes, c.blob);
    VaultContainer fresh(path_);
    EXPECT_EQ(reopen(fresh), std::make_pair(c.metadata, c.blob));
}

// The blob's parts as the writer and the seal bound both take them: every byte in one part, in
// order, whatever cuts the index gives (beyond the blob, repeated, out of order, none).
TEST(BlobParts, CutsGiveEveryByteOnceInOrder) {
    using Parts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const struct {
        std::uint64_t size;
        std::vector<std::size_t> cuts;
        Parts parts;
    } cases[] = {
        {0, {}, {}},
        {0, {5}, {}},
        {10, {}, {{0, 10}}},
        {10, {10}, {{0, 10}}},
        {10, {3, 3, 7, 10}, {{0, 3}, {3, 7}, {7, 10}}},
        {10, {4, 2, 12, 8}, {{0, 4}, {4, 8}, {8, 10}}},
        {10, {0, 5, 20}, {{0, 5}, {5, 10}}},
    };
    for (const auto& c : cases) {
        Parts got;
        pieces::for_each_part(c.size, c.cuts, [&](std::uint64_t from, std::uint64_t to) {
            got.push_back({from, to});
        });
        EXPECT_EQ(got, c.parts) << "size " << c.size;
    }
}

// One deflate state serves many parts of a save: reset between them, it must make exactly the
// bytes a fresh state makes, or a part deflated again at the write would not match its plan.
TEST(PiecesDeflater, AResetStateMakesTheBytesOfAFreshOne) {
    SecureBytes mixed = random_bytes(300000, 11);
    const SecureBytes text = text_bytes(300000, 12);
    std::copy(text.begin(), text.begin() + 150000, mixed.begin() + 100000);
    const SecureBytes inputs[] = {text_bytes(2 * PIECE_SIZE / 3, 1),
                                  text_bytes(700, 2),
                                  SecureBytes(40000, 0),
                                  mixed,
                                  SecureBytes{},
                                  text_bytes(PIECE_SIZE, 3),
                                  text_bytes(1, 4)};
    pieces::Deflater kept;
    for (int pass = 0; pass < 2; ++pass) {
        for (const SecureBytes& raw : inputs) {
            const auto fresh = pieces::deflated_if_smaller(raw);
            const auto reused = pieces::deflated_if_smaller(raw, kept);
            ASSERT_EQ(fresh.has_value(), reused.has_value()) << raw.size();
            if (fresh) {
                EXPECT_TRUE(*fresh == *reused) << raw.size();
            }
        }
    }
}

}  // namespace
}  // namespace dolbrix
