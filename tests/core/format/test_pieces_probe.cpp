// Pieces that deflate would not shrink by enough are stored without being deflated: the stream
// is still one that any zlib reader inflates, the pieces that shrink are deflated as before, and
// the progress of compressing still counts every byte.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "core/codec/shrink_probe.h"
#include "core/format/container.h"
#include "core/format/index_schema.h"
#include "core/format/pieces.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/raw_deflate.h"

namespace dolbrix {
namespace {

using pieces::PIECE_SIZE;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

constexpr const char* kPw = testing::PieceVaultTest::kPassword;

// Noise with a zero every 64 bytes: deflate shrinks a piece of it by a few hundred bytes, which
// would keep it deflated, but by less than the margin, so it is stored.
SecureBytes near_noise(std::size_t size, unsigned seed) {
    SecureBytes out = random_bytes(size, seed);
    for (std::size_t at = 0; at < out.size(); at += 64) {
        out[at] = 0;
    }
    return out;
}

// What a raw deflate stream of pieces (each ended by a full flush) inflates to.
SecureBytes inflate_raw(ByteView stream, std::size_t size) {
    z_stream strm{};
    EXPECT_EQ(inflateInit2(&strm, -15), Z_OK);
    SecureBytes out(size + 1);
    strm.next_in = const_cast<Bytef*>(stream.data());
    strm.avail_in = static_cast<uInt>(stream.size());
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&strm, Z_SYNC_FLUSH);
    EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
    EXPECT_EQ(strm.avail_in, 0U);  // every byte used
    out.resize(out.size() - strm.avail_out);
    inflateEnd(&strm);
    return out;
}

TEST(PiecesProbe, OnlyPiecesWorthDeflatingAreDeflated) {
    const SecureBytes noisy = near_noise(PIECE_SIZE, 1);
    // Deflate would shrink it a little, by less than the margin: stored without deflating.
    ASSERT_LT(testing::raw_deflated_size(noisy), pieces::stored_size(noisy.size()));
    ASSERT_FALSE(codec::worth_deflating(noisy));
    EXPECT_FALSE(pieces::deflated_if_smaller(noisy).has_value());
    EXPECT_FALSE(pieces::deflated_if_smaller(random_bytes(PIECE_SIZE, 8)).has_value());

    // A piece of noise with a short run of zeros inside, and one of text: both shrink.
    SecureBytes zeros_inside = random_bytes(PIECE_SIZE, 2);
    std::fill_n(zeros_inside.begin() + 400000, 64 << 10, 0);
    for (const SecureBytes& shrinks : {zeros_inside, text_bytes(PIECE_SIZE, 3)}) {
        const auto deflated = pieces::deflated_if_smaller(shrinks);
        ASSERT_TRUE(deflated.has_value());
        EXPECT_LT(deflated->size(), pieces::stored_size(shrinks.size()));
        EXPECT_EQ(inflate_raw(*deflated, shrinks.size()), shrinks);
    }
}

using PiecesProbeVault = testing::PieceVaultTest;

TEST_F(PiecesProbeVault, NoiseIsSavedAsStoredPiecesAndReadBack) {
    // Two whole pieces of noise and a short tail, beside text and nearly-noise.
    const SecureBytes added = random_bytes(2 * PIECE_SIZE + 30000, 5);
    const auto c = content_of({text_bytes(5000, 6), added, near_noise(PIECE_SIZE / 2, 7)});
    std::uint64_t told = 0;
    container_.set_progress([&](std::uint64_t done, std::uint64_t) { told = done; });
    testing::save_bytes(container_, kPw, c.metadata, c.blob);
    EXPECT_GE(told, c.blob.size());  // every byte counted, stored or deflated
    // Noise takes its own size and a few bytes a block: nothing of it was deflated.
    EXPECT_GE(std::filesystem::file_size(path_), added.size() + PIECE_SIZE / 2);
    VaultContainer fresh(path_);
    EXPECT_EQ(reopen(fresh).second, c.blob);
}

}  // namespace
}  // namespace dolbrix
