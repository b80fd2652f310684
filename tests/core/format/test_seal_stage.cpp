// The sealing stage lays out the vault image as it stands on disk (header, nonce, ciphertext,
// tag) whatever the spans it is handed and however small its buffers, and a failing file stops
// it with that failure.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/format/seal_stage.h"

namespace dolbrix {
namespace {

const Bytes kKey(32, 0x42);
const Bytes kHeader = {'h', 'e', 'a', 'd', 'e', 'r'};

Bytes plaintext(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return out;
}

TEST(SealStage, AnySpansAndBufferSizeGiveTheImageThatOpensToTheStream) {
    const Bytes plain = plaintext(100000);
    // (buffer size, span size): buffers smaller than a span, larger, and spans of one byte.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {7, 1000}, {4096, 1}, {1 << 20, 33333}, {64, 64}};
    for (const auto& [buffer, span] : cases) {
        SCOPED_TRACE(testing::Message() << buffer << " " << span);
        GcmSealer sealer(kKey, kHeader);
        Bytes image;
        std::size_t writes = 0;
        pieces::write_sealed_image(
            kHeader, sealer,
            [&](const pieces::SpanSink& sink) {
                for (std::size_t at = 0; at < plain.size(); at += span) {
                    sink(ByteView(plain).subspan(at, std::min(span, plain.size() - at)));
                }
            },
            [&](ByteView bytes) {
                ++writes;
                image.insert(image.end(), bytes.begin(), bytes.end());
            },
            buffer);
        ASSERT_EQ(image.size(), kHeader.size() + 12 + plain.size() + CryptoManager::TAG_SIZE);
        EXPECT_TRUE(std::equal(kHeader.begin(), kHeader.end(), image.begin()));
        const ByteView nonce = ByteView(image).subspan(kHeader.size(), 12);
        EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealer.nonce().begin()));
        const SecureBytes opened = CryptoManager().decrypt(
            nonce, ByteView(image).subspan(kHeader.size() + 12), kKey, kHeader);
        EXPECT_TRUE(std::equal(opened.begin(), opened.end(), plain.begin(), plain.end()));
        if (buffer < plain.size()) {
            EXPECT_GT(writes, 1u);  // written behind, buffer by buffer
        }
    }
}

TEST(SealStage, AFailingFileStopsTheStageWithItsFailure) {
    GcmSealer sealer(kKey, kHeader);
    const Bytes plain = plaintext(50000);
    int writes = 0;
    EXPECT_THROW(pieces::write_sealed_image(
                     kHeader, sealer,
                     [&](const pieces::SpanSink& sink) {
                         for (int i = 0; i < 20; ++i) {
                             sink(plain);
                         }
                     },
                     [&](ByteView) {
                         if (++writes == 2) {
                             throw std::runtime_error("disk full");
                         }
                     },
                     4096),
                 std::runtime_error);
    EXPECT_GE(writes, 2);
}

}  // namespace
}  // namespace dolbrix
