// Pieces that deflate would not shrink by enough are stored without being deflated: the stream
// is still one that any zlib reader inflates, the pieces that shrink are deflated as before, and
// the progress of compressing still counts every byte.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>

#include "core/codec/shrink_probe.h"
#include "core/format/container.h"
#include "core/format/index_schema.h"
#include "core/format/pieces.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/raw_deflate.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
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

SecureBytes inflate_all(ByteView stream, std::size_t size) {
    SecureBytes out(size + 1);
    uLongf len = out.size();
    EXPECT_EQ(uncompress(out.data(), &len, stream.data(), stream.size()), Z_OK);
    out.resize(len);
    return out;
}

TEST(PiecesProbe, PieceNotWorthDeflatingIsStoredAndTheStreamStillInflates) {
    const SecureBytes noisy = near_noise(PIECE_SIZE, 1);
    ASSERT_LT(testing::raw_deflated_size(noisy), pieces::stored_size(noisy.size()));
    ASSERT_FALSE(codec::worth_deflating(noisy));
    // A piece of noise with a short run of zeros inside, and one of text: both shrink.
    SecureBytes zeros_inside = random_bytes(PIECE_SIZE, 2);
    std::fill_n(zeros_inside.begin() + 400000, 64 << 10, 0);
    const auto c = content_of({noisy, text_bytes(PIECE_SIZE, 3), zeros_inside});
    const SecureBytes head = text_bytes(700, 4);
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size());
    ASSERT_EQ(cuts.size(), 3U);

    std::atomic<std::size_t> compressed{0};
    const pieces::Plan plan =
        pieces::plan_stream(head, c.blob, cuts, nullptr, [&](std::size_t n) { compressed += n; });
    ASSERT_EQ(plan.parts.size(), 4U);  // the head and three pieces
    EXPECT_FALSE(plan.parts[0].piece.stored());
    EXPECT_TRUE(plan.parts[1].piece.stored());
    EXPECT_FALSE(plan.parts[2].piece.stored());
    EXPECT_FALSE(plan.parts[3].piece.stored());
    EXPECT_EQ(compressed.load(), head.size() + c.blob.size());

    SecureBytes stream;
    pieces::write_stream(plan, head, c.blob,
                         [&](ByteView b) { stream.insert(stream.end(), b.begin(), b.end()); });
    EXPECT_EQ(stream.size(), plan.stream_size);
    SecureBytes payload = head;
    payload.insert(payload.end(), c.blob.begin(), c.blob.end());
    EXPECT_EQ(inflate_all(stream, payload.size()), payload);
}

using PiecesProbeVault = testing::PieceVaultTest;

TEST_F(PiecesProbeVault, AddedNoiseIsKeptAsStoredPiecesAndSavedAndReadBack) {
    // Two whole pieces of noise and a short tail, as adding a file makes them.
    const SecureBytes added = random_bytes(2 * PIECE_SIZE + 30000, 5);
    std::size_t told = 0;
    container_.keep_pieces_of(added, [&](std::size_t n) { told += n; });
    EXPECT_EQ(told, added.size());
    EXPECT_EQ(Access::pieces(container_).count(), 3U);
    EXPECT_EQ(Access::pieces(container_).kept_bytes(), 0U);  // nothing deflated is held

    const auto c = content_of({text_bytes(5000, 6), added, near_noise(PIECE_SIZE / 2, 7)});
    container_.save(kPw, c.metadata, c.blob);
    VaultContainer fresh(path_);
    EXPECT_EQ(reopen(fresh).second, c.blob);
}

}  // namespace
}  // namespace dolbrix
