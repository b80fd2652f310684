/*
 * Hashes input that arrives in pieces, 128 bytes at a time, and builds outputs of greater length
 * by chaining such hashes. update gathers bytes in buffer_ and compresses it when more input
 * follows; finish pads what is left, compresses it as the last block and writes the digest from
 * h_. Both advance counter_ before they call compress, which mixes the count into the block.
 * blake2b_long makes a new object for each link of its chain, since finish ends an object's use.
 */
#include "core/crypto/blake2b.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <openssl/crypto.h>

namespace dolbrix {
namespace {

constexpr std::uint64_t kIv[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

// The order in which each round takes the 16 message words. There are twelve rounds but ten
// distinct orders, so the last two rows repeat the first two.
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// n must lie between 1 and 63, as a shift by 64 is undefined; mix passes 32, 24, 16 and 63.
inline std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Stirs two message words into four state words. Additions wrap modulo 2^64 by design, and each
// line uses the result of the line before, so none can be moved.
inline void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b(std::size_t output_length) : output_length_(output_length) {
    assert(output_length >= 1 && output_length <= MAX_OUTPUT);
    std::copy(std::begin(kIv), std::end(kIv), h_);
    // Parameter block: digest length, no key, fan-out 1, depth 1; everything else zero.
    h_[0] ^= 0x01010000ULL ^ static_cast<std::uint64_t>(output_length);
}

Blake2b::~Blake2b() {
    OPENSSL_cleanse(h_, sizeof h_);
    OPENSSL_cleanse(buffer_, sizeof buffer_);
}

// Reads exactly 128 bytes from `block`. counter_ must already include this block's input bytes.
void Blake2b::compress(const std::uint8_t* block, bool last) {
    std::uint64_t m[16];
    std::uint64_t v[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load_le64(block + 8 * i);
    }
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= counter_[0];
    v[13] ^= counter_[1];
    if (last) {
        // Sets the last block apart from an inner one with the same content and count.
        v[14] = ~v[14];
    }
    for (const auto& s : kSigma) {
        // The first four calls work on the columns of the 4 by 4 state, the next four on its
        // diagonals, so that a round spreads changes across columns.
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        // Folding in the old h_ keeps the step from being run backwards from its result.
        h_[i] ^= v[i] ^ v[i + 8];
    }
    OPENSSL_cleanse(m, sizeof m);
    OPENSSL_cleanse(v, sizeof v);
}

void Blake2b::update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // The last block is compressed by finish() with its flag set, so a full buffer waits
        // until more input shows it was not the last.
        if (buffered_ == BLOCK_SIZE) {
            counter_[0] += BLOCK_SIZE;
            // An unsigned sum is smaller than what was added only if it wrapped, and then the high
            // word takes the carry.
            counter_[1] += counter_[0] < BLOCK_SIZE ? 1 : 0;
            compress(buffer_, false);
            buffered_ = 0;
        }
        // At least 1, because a full buffer was emptied just above. For 300 bytes in one call, two
        // blocks are compressed at counts 128 and 256, and 44 bytes stay for finish().
        const std::size_t take = std::min(left, BLOCK_SIZE - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        left -= take;
    }
}

void Blake2b::update_le32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    update(bytes);
}

void Blake2b::finish(std::uint8_t* out) {
    // Counts the real bytes, not the zero padding, so that input ending in zeros hashes
    // differently from padded shorter input. Exactly 128 bytes need no padding, and empty input is
    // one zero block at count 0.
    counter_[0] += buffered_;
    counter_[1] += counter_[0] < buffered_ ? 1 : 0;
    std::memset(buffer_ + buffered_, 0, BLOCK_SIZE - buffered_);
    compress(buffer_, true);
    // The state is always 64 bytes, while `out` may have room for fewer; only output_length_ bytes
    // are copied.
    std::uint8_t full[MAX_OUTPUT];
    for (int i = 0; i < 8; ++i) {
        store_le64(full + 8 * i, h_[i]);
    }
    std::memcpy(out, full, output_length_);
    OPENSSL_cleanse(full, sizeof full);
}

void blake2b_long(std::span<std::uint8_t> out, std::span<const std::uint8_t> input) {
    assert(!out.empty() && out.size() <= 0xFFFFFFFFu);
    const auto length = static_cast<std::uint32_t>(out.size());
    if (out.size() <= Blake2b::MAX_OUTPUT) {
        Blake2b h(out.size());
        // The total output length is hashed ahead of the input, here and in the longer form, so
        // outputs of different lengths are not prefixes of one another.
        h.update_le32(length);
        h.update(input);
        h.finish(out.data());
        return;
    }
    // Longer outputs: a chain of 64-byte hashes, each contributing its first half, and a last
    // hash as long as what remains.
    std::uint8_t v[Blake2b::MAX_OUTPUT];
    {
        Blake2b h(Blake2b::MAX_OUTPUT);
        h.update_le32(length);
        h.update(input);
        h.finish(v);
    }
    std::size_t pos = 0;
    // For 1024 bytes this runs 30 times, giving 960 bytes, and the final copy adds a whole 64-byte
    // hash. For 100 bytes it copies 32 twice, and the last hash is 36 long.
    while (out.size() - pos > Blake2b::MAX_OUTPUT) {
        std::memcpy(out.data() + pos, v, 32);
        pos += 32;
        const std::size_t next = std::min<std::size_t>(out.size() - pos, Blake2b::MAX_OUTPUT);
        Blake2b h(next);
        h.update(std::span<const std::uint8_t>(v, Blake2b::MAX_OUTPUT));
        // Can overwrite v because update has already copied it into the hasher's buffer. A shorter
        // last hash leaves old bytes at the end of v, which the final copy does not reach.
        h.finish(v);
    }
    std::memcpy(out.data() + pos, v, out.size() - pos);
    OPENSSL_cleanse(v, sizeof v);
}

}  // namespace dolbrix
