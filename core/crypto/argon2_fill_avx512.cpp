// G with 512-bit vectors. Compiled with -mavx512f; called only once the processor is known to
// have AVX-512F. No standard library here (see argon2_fill.h): intrinsics and plain code only.
//
// The same layout as the AVX2 build, two rows (or two columns) at a time: each 512-bit vector
// holds the matching quarter of two independent 16-word inputs of P, one per 256-bit half, and
// the word turns of the diagonal step stay inside each half. AVX-512 rotates words in one
// instruction.

#include <immintrin.h>

#include "core/crypto/argon2_fill.h"

namespace dolbrix::argon2 {
namespace {

// The unmasked intrinsics below start from an "undefined" vector that GCC 12 warns about; the
// same operations with every lane selected from a defined source compile to the same code.
constexpr __mmask8 kAll = 0xFF;

inline __m512i mul_low(__m512i x, __m512i y) {
    return _mm512_mask_mul_epu32(x, kAll, x, y);
}

template <int Bits>
inline __m512i rotr(__m512i x) {
    return _mm512_mask_ror_epi64(x, kAll, x, Bits);
}

template <int Order>
inline __m512i turn(__m512i x) {
    return _mm512_mask_permutex_epi64(x, kAll, x, Order);
}

template <int Order>
inline __m512i halves(__m512i x, __m512i y) {
    return _mm512_mask_shuffle_i64x2(x, kAll, x, y, Order);
}

// x + y + 2 * lo32(x) * lo32(y), per word.
inline __m512i blamka(__m512i x, __m512i y) {
    const __m512i p = mul_low(x, y);
    return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(p, p));
}

inline void quarter(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    a = blamka(a, b);
    d = rotr<32>(_mm512_xor_si512(d, a));
    c = blamka(c, d);
    b = rotr<24>(_mm512_xor_si512(b, c));
    a = blamka(a, b);
    d = rotr<16>(_mm512_xor_si512(d, a));
    c = blamka(c, d);
    b = rotr<63>(_mm512_xor_si512(b, c));
}

inline void permute(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    quarter(a, b, c, d);
    b = turn<_MM_SHUFFLE(0, 3, 2, 1)>(b);
    c = turn<_MM_SHUFFLE(1, 0, 3, 2)>(c);
    d = turn<_MM_SHUFFLE(2, 1, 0, 3)>(d);
    quarter(a, b, c, d);
    b = turn<_MM_SHUFFLE(2, 1, 0, 3)>(b);
    c = turn<_MM_SHUFFLE(1, 0, 3, 2)>(c);
    d = turn<_MM_SHUFFLE(0, 3, 2, 1)>(d);
}

// Rows 2k and 2k+1 are q[4k], q[4k+1] and q[4k+2], q[4k+3] (eight words a vector). The low
// 256-bit halves of a row's first vector are its words v0..v3, the high ones v4..v7, and so on.
inline void permute_row_pair(__m512i* q, int k) {
    constexpr int kLows = _MM_SHUFFLE(1, 0, 1, 0);
    constexpr int kHighs = _MM_SHUFFLE(3, 2, 3, 2);
    __m512i a = halves<kLows>(q[4 * k], q[4 * k + 2]);
    __m512i b = halves<kHighs>(q[4 * k], q[4 * k + 2]);
    __m512i c = halves<kLows>(q[4 * k + 1], q[4 * k + 3]);
    __m512i d = halves<kHighs>(q[4 * k + 1], q[4 * k + 3]);
    permute(a, b, c, d);
    q[4 * k] = halves<kLows>(a, b);
    q[4 * k + 2] = halves<kHighs>(a, b);
    q[4 * k + 1] = halves<kLows>(c, d);
    q[4 * k + 3] = halves<kHighs>(c, d);
}

// Columns 4h..4h+3: their words of rows 2k and 2k+1 are in q[4k + h] and q[4k + 2 + h], one
// 128-bit quarter per column. Columns 4h and 4h+1 go through P together, then 4h+2 and 4h+3.
inline void permute_column_quad(__m512i* q, int h) {
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    const __m512i back_upper = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
    const __m512i back_lower = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
    __m512i lo[4];
    __m512i hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm512_permutex2var_epi64(q[4 * k + h], first, q[4 * k + 2 + h]);
        hi[k] = _mm512_permutex2var_epi64(q[4 * k + h], second, q[4 * k + 2 + h]);
    }
    permute(lo[0], lo[1], lo[2], lo[3]);
    permute(hi[0], hi[1], hi[2], hi[3]);
    for (int k = 0; k < 4; ++k) {
        q[4 * k + h] = _mm512_permutex2var_epi64(lo[k], back_upper, hi[k]);
        q[4 * k + 2 + h] = _mm512_permutex2var_epi64(lo[k], back_lower, hi[k]);
    }
}

}  // namespace

void compress_avx512(const Block& prev, const Block& ref, Block& next, bool xor_into) {
    constexpr int kVectors = BLOCK_BYTES / 64;
    __m512i r[kVectors];
    __m512i q[kVectors];
    for (int i = 0; i < kVectors; ++i) {
        r[i] =
            _mm512_xor_si512(_mm512_load_si512(prev.v + 8 * i), _mm512_load_si512(ref.v + 8 * i));
        q[i] = r[i];
    }
    for (int k = 0; k < 4; ++k) {
        permute_row_pair(q, k);
    }
    for (int h = 0; h < 2; ++h) {
        permute_column_quad(q, h);
    }
    for (int i = 0; i < kVectors; ++i) {
        __m512i out = _mm512_xor_si512(q[i], r[i]);
        if (xor_into) {
            out = _mm512_xor_si512(out, _mm512_load_si512(next.v + 8 * i));
        }
        _mm512_store_si512(next.v + 8 * i, out);
    }
}

}  // namespace dolbrix::argon2
