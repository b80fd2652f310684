#pragma once
// What a vault file says of itself without a password: its header, for `dolbrix-cli info`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"

namespace dolbrix {

struct VaultInfo {
    std::uint16_t format_version = 0;
    // Format 1: the header's salt and costs. Format 2: the vault id as `salt`, and the costs of
    // its first password slot.
    Bytes salt;
    std::uint32_t time_cost = 0;
    std::uint64_t memory_cost_kib = 0;
    std::uint32_t parallelism = 0;
    // Whether the key derivation is the fast one (see VaultHeader::kdf_cost).
    bool fast_mode = false;
    // The bytes of a format-1 vault file besides its sealed payload: header, nonce and tag.
    static const std::uint64_t FRAME_BYTES;

    // Format 2: every key slot in use, each copy a cell of its own (two copies of one slot are
    // both in use only after a password change was cut short).
    struct Slot {
        std::size_t index = 0;
        char copy = 'A';
        std::string kind;  // "password", or "unknown (N)"
        std::uint32_t generation = 0;
        std::uint32_t time_cost = 0;
        std::uint64_t memory_cost_kib = 0;
        std::uint32_t parallelism = 0;
        bool fast_mode = false;
    };
    std::vector<Slot> slots;
};

// The header of the vault at `path`, checked as a load checks it before deriving a key. Held for
// the shared lock only, so that no writer is halfway through replacing the file, and read
// through the descriptor that the open checked, never by opening the name again: whatever took
// the name since (a FIFO) could hold a second open up. Fails as that open and check do.
VaultInfo read_vault_info(const std::filesystem::path& path);

}  // namespace dolbrix
