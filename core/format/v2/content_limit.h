#pragma once
// How much content a format-2 vault holds at most: 2^40 bytes of its files. Nothing in its layout
// runs out there (offsets are 64-bit, a chunk's length 32-bit); the bound keeps every sum of
// offsets and sizes far from overflowing and the index of chunks within reach of memory.

#include <cstdint>

namespace dolbrix::v2 {

inline constexpr const char* CONTENT_TOO_LARGE = "Vault would exceed the most it can hold (1 TiB)";

// CONTENT_LIMIT, or a lower limit a test set with lower_content_limit.
std::uint64_t content_limit() noexcept;
// Lowers the limit for this process to `limit` bytes; 0 gives the real one back.
void lower_content_limit(std::uint64_t limit) noexcept;

// ContainerError CONTENT_TOO_LARGE (ErrorReason::too_large) unless `held` + `added` bytes of
// content stay within content_limit(), the sum computed without overflow.
void require_content_room(std::uint64_t held, std::uint64_t added);

}  // namespace dolbrix::v2
