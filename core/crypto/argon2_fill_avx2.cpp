// G with 256-bit vectors. Compiled with -mavx2; called only once the processor is known to have
// AVX2. No standard library here (see argon2_fill.h): intrinsics and plain code only.
//
// A row of the block is 16 words v0..v15, held as four vectors A = v0..v3, B = v4..v7,
// C = v8..v11, D = v12..v15; the four column quarter rounds of P then run side by side, and
// the diagonal ones after B, C and D are turned by one, two and three words. A column of the
// block is two words from each of the eight rows and takes the same shape once its 128-bit
// halves are gathered.

#include <immintrin.h>

#include "core/crypto/argon2_fill.h"

namespace dolbrix::argon2 {
namespace {

inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

inline __m256i rotr24(__m256i x) {
    const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4,
                                       5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, m);
}

inline __m256i rotr16(__m256i x) {
    const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3,
                                       4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, m);
}

inline __m256i rotr63(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// x + y + 2 * lo32(x) * lo32(y), per word.
inline __m256i blamka(__m256i x, __m256i y) {
    const __m256i p = _mm256_mul_epu32(x, y);
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(p, p));
}

inline void quarter(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = blamka(a, b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = blamka(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = blamka(a, b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = blamka(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

inline void permute(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    quarter(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    quarter(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// Gathers columns 2j and 2j+1: their words of rows 2k and 2k+1 are the halves of q[8k + j] and
// q[8k + 4 + j] (four vectors a row).
inline void permute_column_pair(__m256i* q, int j) {
    __m256i even[4];
    __m256i odd[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i upper = q[8 * k + j];
        const __m256i lower = q[8 * k + 4 + j];
        even[k] = _mm256_permute2x128_si256(upper, lower, 0x20);
        odd[k] = _mm256_permute2x128_si256(upper, lower, 0x31);
    }
    permute(even[0], even[1], even[2], even[3]);
    permute(odd[0], odd[1], odd[2], odd[3]);
    for (int k = 0; k < 4; ++k) {
        q[8 * k + j] = _mm256_permute2x128_si256(even[k], odd[k], 0x20);
        q[8 * k + 4 + j] = _mm256_permute2x128_si256(even[k], odd[k], 0x31);
    }
}

}  // namespace

void compress_avx2(const Block& prev, const Block& ref, Block& next, bool xor_into) {
    constexpr int kVectors = BLOCK_BYTES / 32;
    const auto* p = reinterpret_cast<const __m256i*>(prev.v);
    const auto* f = reinterpret_cast<const __m256i*>(ref.v);
    auto* n = reinterpret_cast<__m256i*>(next.v);
    __m256i r[kVectors];
    __m256i q[kVectors];
    for (int i = 0; i < kVectors; ++i) {
        r[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(f + i));
        q[i] = r[i];
    }
    for (int row = 0; row < 8; ++row) {
        permute(q[4 * row], q[4 * row + 1], q[4 * row + 2], q[4 * row + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        permute_column_pair(q, j);
    }
    if (xor_into) {
        for (int i = 0; i < kVectors; ++i) {
            const __m256i out = _mm256_xor_si256(q[i], r[i]);
            _mm256_store_si256(n + i, _mm256_xor_si256(_mm256_load_si256(n + i), out));
        }
    } else {
        for (int i = 0; i < kVectors; ++i) {
            _mm256_store_si256(n + i, _mm256_xor_si256(q[i], r[i]));
        }
    }
}

}  // namespace dolbrix::argon2
