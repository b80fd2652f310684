#pragma once
// The compression function G of Argon2 over 1 KiB blocks, in one build per instruction set.
// Each build lives in a file of its own compiled for that instruction set, and nothing in those
// files may be called before the processor is known to have it. This header therefore holds
// only plain data and declarations: an inline function here, compiled with wider instructions
// in one file, could be the copy the linker keeps for the whole program.

#include <cstdint>

namespace dolbrix::argon2 {

inline constexpr int BLOCK_WORDS = 128;
inline constexpr int BLOCK_BYTES = BLOCK_WORDS * 8;

struct alignas(64) Block {
    std::uint64_t v[BLOCK_WORDS];
};

// next = G(prev, ref), or next ^= G(prev, ref) when xor_into (the passes after the first).
// next may be the same block as prev or ref only when xor_into is false.
using CompressFn = void (*)(const Block& prev, const Block& ref, Block& next, bool xor_into);

void compress_portable(const Block& prev, const Block& ref, Block& next, bool xor_into);
// Needs AVX2.
void compress_avx2(const Block& prev, const Block& ref, Block& next, bool xor_into);
// Needs AVX-512F.
void compress_avx512(const Block& prev, const Block& ref, Block& next, bool xor_into);

}  // namespace dolbrix::argon2
