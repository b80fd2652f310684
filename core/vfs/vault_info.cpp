#include "core/vfs/vault_info.h"

#include "core/crypto/crypto.h"
#include "core/format/container.h"

namespace dolbrix {

const std::uint64_t VaultInfo::FRAME_BYTES =
    VaultContainer::HEADER_SIZE + CryptoManager::NONCE_SIZE + CryptoManager::TAG_SIZE;

VaultInfo read_vault_info(const std::filesystem::path& path) {
    VaultContainer container(path);
    const OpenContainer open(container, OpenMode::read_only);
    const VaultHeader fields = open->read_header();
    VaultInfo info;
    // A header of another version fails the check above.
    info.format_version = VaultContainer::VERSION;
    info.salt = fields.salt;
    info.time_cost = fields.costs.time_cost;
    info.memory_cost_kib = fields.costs.memory_cost;
    info.parallelism = fields.costs.parallelism;
    info.fast_mode = fields.kdf_cost() == KdfCost::fast;
    return info;
}

}  // namespace dolbrix
