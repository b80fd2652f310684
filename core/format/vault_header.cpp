/*
 * Turns the vault's header bytes into a VaultHeader value and back. A new vault's header is built
 * from a salt and a cost choice, then serialized; an existing one goes through parse, directly or
 * by way of parse_start. Parsing reads by the offset constants while serialize relies on append
 * order, so a layout change must be made in both.
 */
#include "core/format/vault_header.h"

#include <algorithm>
#include <string>

#include "core/format/container_error.h"

namespace dolbrix {

VaultHeader VaultHeader::for_new_vault(ByteView salt, KdfCost cost) {
    if (salt.size() != CryptoManager::SALT_SIZE) {
        throw ContainerError("Salt must be 16 bytes");
    }
    const Argon2Costs c = CryptoManager::costs_of(cost);
    VaultHeader header;
    header.salt.assign(salt.begin(), salt.end());
    header.costs.time_cost = c.time_cost;
    header.costs.memory_cost = c.memory_kib;
    header.costs.parallelism = c.parallelism;
    return header;
}

VaultHeader VaultHeader::parse(ByteView bytes) {
    if (bytes.size() != SIZE) {
        throw ContainerError("Invalid header size: " + std::to_string(bytes.size()),
                             ErrorReason::truncated);
    }
    // The exact size check above keeps this comparison and the subspans below within the buffer.
    if (!std::equal(MAGIC_BYTES.begin(), MAGIC_BYTES.end(), bytes.begin() + MAGIC_OFFSET)) {
        throw ContainerError("Invalid vault file: wrong magic bytes", ErrorReason::not_a_vault);
    }
    VaultHeader header;
    header.version = unpack_uint16(bytes.subspan(VERSION_OFFSET, 2));
    if (header.version != VERSION) {
        throw ContainerError("Unsupported vault version: " + std::to_string(header.version),
                             ErrorReason::unsupported_version);
    }
    const ByteView salt = bytes.subspan(SALT_OFFSET, CryptoManager::SALT_SIZE);
    header.salt.assign(salt.begin(), salt.end());
    header.costs.time_cost = unpack_uint32(bytes.subspan(TIME_COST_OFFSET, 4));
    // Widened before multiplying: a field of 4194304 MiB gives 2^32 KiB, which 32 bits would wrap
    // to 0.
    header.costs.memory_cost =
        std::uint64_t{unpack_uint32(bytes.subspan(MEMORY_COST_OFFSET, 4))} * 1024U;
    header.costs.parallelism = unpack_uint32(bytes.subspan(PARALLELISM_OFFSET, 4));
    return header;
}

VaultHeader VaultHeader::parse_start(ByteView start) {
    if (start.size() < PAYLOAD_OFFSET) {
        throw ContainerError("Invalid vault file: too small", ErrorReason::truncated);
    }
    // parse accepts exactly SIZE bytes, so the nonce is cut off here.
    return parse(start.first(SIZE));
}

Bytes VaultHeader::serialize() const {
    Bytes out(MAGIC_BYTES.begin(), MAGIC_BYTES.end());
    out.reserve(SIZE);
    const auto append = [&out](ByteView part) { out.insert(out.end(), part.begin(), part.end()); };
    append(pack_uint16(version));
    // Appended without a length check: the fields after it land on their offsets only if the salt
    // has 16 bytes.
    append(salt);
    append(pack_uint32(costs.time_cost));
    // 1536 KiB is written as 1 and parses back as 1024.
    append(pack_uint32(static_cast<std::int64_t>(costs.memory_cost / 1024)));
    append(pack_uint32(costs.parallelism));
    return out;
}

KdfCost VaultHeader::kdf_cost() const noexcept {
    // An unknown time cost, 0 included, is not rejected but counts as standard.
    return costs.time_cost == CryptoManager::costs_of(KdfCost::fast).time_cost ? KdfCost::fast
                                                                               : KdfCost::standard;
}

}  // namespace dolbrix
