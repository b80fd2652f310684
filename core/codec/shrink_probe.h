#pragma once
// Whether deflating some bytes is worth its time, told by one cheap pass over all of them instead
// of by deflating them (about a twentieth of deflate's time on noise). Deflate shrinks data in
// two ways: codes shorter than a byte for byte values that occur often (so each stretch's byte
// counts tell how much that can save), and references to repeats within the last 32 KiB (looked
// up in a table of where each hash of four bytes was last seen, at enough places that every
// repeat of 27 bytes or more is found). The pass adds what each could save and errs towards
// deflating: a repeat or a skew it sees counts in full, even where deflate would gain less. Bytes
// that look like noise to both (already compressed or encrypted files) come out near zero, and
// those are what is stored without deflating them. Every byte is looked at, so a short stretch
// that shrinks anywhere in the data is never missed, as samples would miss it.

#include <cstddef>
#include <cstdint>

#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {

// Below this many bytes the pass is not made: deflating so few costs next to nothing, and their
// byte counts say little.
inline constexpr std::size_t SHRINK_PROBE_MIN = std::size_t{16} << 10;

// Data that deflate would shrink by less than this share (1/128: 8 KiB of a MiB) saves too little
// to spend deflate's time on: it is stored as it is.
inline constexpr std::size_t SHRINK_MARGIN_DIVISOR = 128;

// An estimate of how many bytes deflate could save on `data`, counted from its start; the count
// stops as soon as it reaches `enough`.
std::size_t likely_saving(ByteView data, std::size_t enough = SIZE_MAX);

// False when deflate is unlikely to save even 1/SHRINK_MARGIN_DIVISOR of `data`; true for data
// shorter than SHRINK_PROBE_MIN, whatever it holds.
bool worth_deflating(ByteView data);

}  // namespace dolbrix::codec
