#pragma once
// How much one AES-GCM seal may hold. Its 32-bit block counter gives 2^32 - 2 blocks of 16 bytes
// of keystream, 2^36 - 32 bytes; OpenSSL refuses to seal more. A vault's whole payload stream is
// one seal, so this is the largest a vault can be, and every save and add is measured against it
// before anything is written.

#include <cstdint>

namespace dolbrix {

inline constexpr std::uint64_t GCM_MAX_PLAINTEXT = (std::uint64_t{1} << 36) - 32;

// The limit saves and adds check: GCM_MAX_PLAINTEXT, or a lower one that a test set, through
// lower_seal_limit or, for a whole process such as dolbrix-cli, the environment variable
// DOLBRIX_SEAL_LIMIT_FOR_TESTS (a decimal byte count). Neither can raise it.
std::uint64_t seal_limit() noexcept;

// Lowers the limit for this process to `limit` bytes; 0 gives the real one back.
void lower_seal_limit(std::uint64_t limit) noexcept;

}  // namespace dolbrix
