// SipHash-2-4 against the published test vectors (key 00 01 .. 0f, message 00 01 .. len-1), and
// the process's key: drawn once, the same at every call.

#include "core/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace dolbrix {
namespace {

TEST(SipHash, PublishedVectors) {
    const SipKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    const struct {
        std::size_t length;
        std::uint64_t hash;
    } vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {9, 0x9e0082df0ba9e4b0ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& v : vectors) {
        std::string message;
        for (std::size_t i = 0; i < v.length; ++i) {
            message += static_cast<char>(i);
        }
        EXPECT_EQ(siphash24(key, message), v.hash) << v.length;
    }
}

TEST(SipHash, TheProcessKeyIsDrawnOnce) {
    const SipKey& first = process_hash_key();
    EXPECT_EQ(&first, &process_hash_key());
    EXPECT_NE(first, (SipKey{0, 0}));
    EXPECT_EQ(siphash24(first, "name"), siphash24(process_hash_key(), "name"));
    EXPECT_NE(siphash24(first, "name"), siphash24(first, "namf"));
}

}  // namespace
}  // namespace dolbrix
