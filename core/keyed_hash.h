#pragma once
// SipHash-2-4: a 64-bit hash keyed by 128 bits, for tables whose keys come from outside (the
// names in a vault's index). Without the key nobody can choose names that collide, so a crafted
// index cannot turn a table's lookups into walks.
//
// At core/'s root because the index's codec and anything else that hashes outside text may use
// it, and it depends on nothing.

#include <array>
#include <cstdint>
#include <string_view>

namespace dolbrix {

using SipKey = std::array<std::uint64_t, 2>;

std::uint64_t siphash24(const SipKey& key, std::string_view data) noexcept;

// A key drawn at random once in each process (first use), for hashes that never leave it.
const SipKey& process_hash_key();

}  // namespace dolbrix
