#pragma once
// Whether deflating some bytes is worth its time, told by one cheap pass over all of them instead
// of by deflating them. Deflate shrinks data in two ways: codes shorter than a byte for bytes
// that occur often (so each stretch's byte counts tell how much that can save), and references to
// repeats within the last 32 KiB (found here at anchors: places chosen by their own four bytes,
// so that both copies of a repeat have the same ones). The pass adds what each could save and
// errs towards deflating: a repeat or a skew it sees counts in full, even where deflate would
// gain less. Bytes that look like noise to both (already compressed or encrypted files) come
// out near zero, and those are what is stored without deflating them.

#include <cstddef>
#include <cstdint>

#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {

// Below this many bytes the pass is not made: deflating so few costs next to nothing, and their
// byte counts say little.
inline constexpr std::size_t SHRINK_PROBE_MIN = std::size_t{16} << 10;

// What deflate would save at most shrinking less than this share of the bytes (1/128: 8 KiB of a
// MiB) is too little to spend its time on: such data is stored as it is.
inline constexpr std::size_t SHRINK_MARGIN_DIVISOR = 128;

// An estimate of how many bytes deflate could save on `data`, counted from its start; the count
// stops as soon as it reaches `enough`.
std::size_t likely_saving(ByteView data, std::size_t enough = SIZE_MAX);

// False when deflate is unlikely to save even 1/SHRINK_MARGIN_DIVISOR of `data`; true for data
// shorter than SHRINK_PROBE_MIN, whatever it holds.
bool worth_deflating(ByteView data);

}  // namespace dolbrix::codec
