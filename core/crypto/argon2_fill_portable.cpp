// G in plain 64-bit arithmetic: for processors without AVX2 when forced, and as a second
// opinion on the vector builds in tests.

#include "core/crypto/argon2_fill.h"

namespace dolbrix::argon2 {
namespace {

inline std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// BLAKE2b's quarter round with each addition widened by twice the product of the low halves.
inline void gb(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    constexpr std::uint64_t kLow = 0xFFFFFFFFULL;
    a = a + b + 2 * (a & kLow) * (b & kLow);
    d = rotr(d ^ a, 32);
    c = c + d + 2 * (c & kLow) * (d & kLow);
    b = rotr(b ^ c, 24);
    a = a + b + 2 * (a & kLow) * (b & kLow);
    d = rotr(d ^ a, 16);
    c = c + d + 2 * (c & kLow) * (d & kLow);
    b = rotr(b ^ c, 63);
}

// The permutation P on 16 words picked out of the block by `at`.
inline void permute(std::uint64_t* w, const int (&at)[16]) {
    gb(w[at[0]], w[at[4]], w[at[8]], w[at[12]]);
    gb(w[at[1]], w[at[5]], w[at[9]], w[at[13]]);
    gb(w[at[2]], w[at[6]], w[at[10]], w[at[14]]);
    gb(w[at[3]], w[at[7]], w[at[11]], w[at[15]]);
    gb(w[at[0]], w[at[5]], w[at[10]], w[at[15]]);
    gb(w[at[1]], w[at[6]], w[at[11]], w[at[12]]);
    gb(w[at[2]], w[at[7]], w[at[8]], w[at[13]]);
    gb(w[at[3]], w[at[4]], w[at[9]], w[at[14]]);
}

}  // namespace

void compress_portable(const Block& prev, const Block& ref, Block& next, bool xor_into) {
    Block r;
    Block q;
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        r.v[i] = prev.v[i] ^ ref.v[i];
        q.v[i] = r.v[i];
    }
    // Rows: 16 consecutive words each.
    for (int row = 0; row < 8; ++row) {
        int at[16];
        for (int k = 0; k < 16; ++k) {
            at[k] = 16 * row + k;
        }
        permute(q.v, at);
    }
    // Columns: two adjacent words from each of the eight rows.
    for (int col = 0; col < 8; ++col) {
        int at[16];
        for (int k = 0; k < 8; ++k) {
            at[2 * k] = 16 * k + 2 * col;
            at[2 * k + 1] = 16 * k + 2 * col + 1;
        }
        permute(q.v, at);
    }
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        const std::uint64_t out = q.v[i] ^ r.v[i];
        next.v[i] = xor_into ? next.v[i] ^ out : out;
    }
}

}  // namespace dolbrix::argon2
