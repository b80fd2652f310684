#pragma once
// The most bytes the engine hands to one call of the kernel (read, write), OpenSSL (whose
// update takes an int) or zlib (which counts in uInt). Longer spans go through in parts of this
// size. Linux moves no more than about this much in one call anyway, so nothing is lost by the
// cut, and every count fits each library's type and a signed result.
//
// At core/'s root because layers that must not see each other (crypto, io, format) all need it.

#include <cstddef>

namespace dolbrix {

inline constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

}  // namespace dolbrix
