#pragma once
// The vault's fixed 38-byte header: the one place that knows its layout. It is written once, when
// a vault is made, and authenticated as additional data with every sealed payload after it.
//
//   0 magic "ZQVAULT2" | 8 version (u16) | 10 salt (16) | 26 time cost (u32)
//   30 memory cost in MiB (u32) | 34 parallelism (u32)       all integers big-endian

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/crypto/crypto.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// Argon2id costs as read from a header, without range checks.
struct Argon2Params {
    std::uint32_t time_cost = 0;
    std::uint64_t memory_cost = 0;  // KiB: the header's MiB field times 1024
    std::uint32_t parallelism = 0;
};

struct VaultHeader {
    static constexpr std::array<std::uint8_t, 8> MAGIC_BYTES{'Z', 'Q', 'V', 'A',
                                                             'U', 'L', 'T', '2'};
    static constexpr std::uint16_t VERSION = 1;

    static constexpr std::size_t MAGIC_OFFSET = 0;
    static constexpr std::size_t VERSION_OFFSET = 8;
    static constexpr std::size_t SALT_OFFSET = 10;
    static constexpr std::size_t TIME_COST_OFFSET = SALT_OFFSET + CryptoManager::SALT_SIZE;  // 26
    static constexpr std::size_t MEMORY_COST_OFFSET = TIME_COST_OFFSET + 4;                  // 30
    static constexpr std::size_t PARALLELISM_OFFSET = MEMORY_COST_OFFSET + 4;                // 34
    static constexpr std::size_t SIZE = PARALLELISM_OFFSET + 4;                              // 38

    // What follows the header in a vault image.
    static constexpr std::size_t NONCE_OFFSET = SIZE;                                        // 38
    static constexpr std::size_t PAYLOAD_OFFSET = NONCE_OFFSET + CryptoManager::NONCE_SIZE;  // 50

    std::uint16_t version = VERSION;
    Bytes salt;
    Argon2Params costs;

    // The header of a new vault: `salt` and the costs that `cost` stands for. A salt of another
    // length than 16 bytes fails with ContainerError "Salt must be 16 bytes".
    static VaultHeader for_new_vault(ByteView salt, KdfCost cost);
    // Checks the size, then the magic, then the version, each with its own ContainerError; the
    // salt and the costs are taken as they stand.
    static VaultHeader parse(ByteView bytes);
    // The start of a vault image, header and nonce: fewer than PAYLOAD_OFFSET bytes fail with
    // ContainerError "Invalid vault file: too small", the header then as `parse` checks it.
    static VaultHeader parse_start(ByteView start);
    // The 38 bytes. The memory cost is stored in whole MiB (rounded down).
    Bytes serialize() const;

    // Which derivation the header asks for: fast exactly when its time cost is the fast one,
    // whatever its memory and parallelism fields say.
    KdfCost kdf_cost() const noexcept;
};

}  // namespace dolbrix
