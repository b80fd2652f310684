/*
 * Describes a vault from its header alone, without asking for a password: read_vault_info opens
 * the container read-only, copies the salt and key derivation costs, and has slots_of flatten the
 * slot table, if there is one, into a list.
 */
#include "core/vfs/vault_info.h"

#include <string>

#include "core/format/container.h"
#include "core/format/v2/header.h"

namespace dolbrix {

const std::uint64_t VaultInfo::FRAME_BYTES =
    VaultContainer::HEADER_SIZE + CryptoManager::NONCE_SIZE + CryptoManager::TAG_SIZE;

namespace {

std::vector<VaultInfo::Slot> slots_of(const v2::SlotTable& table) {
    std::vector<VaultInfo::Slot> slots;
    for (std::size_t i = 0; i < table.cells.size(); ++i) {
        // The two copies are judged separately, so one index can give no slot, one or two, with A
        // before B.
        for (int copy = 0; copy < 2; ++copy) {
            const v2::SlotCell& cell = table.cells[i][copy];
            if (cell.is_empty()) {
                continue;
            }
            VaultInfo::Slot slot;
            // The position in the table, which differs from the position in the list once an empty
            // cell was skipped.
            slot.index = i;
            slot.copy = copy == 0 ? 'A' : 'B';
            // A cell of an unknown kind is still listed, with its raw number.
            slot.kind = cell.kind == v2::SlotKind::password
                            ? std::string("password")
                            : "unknown (" + std::to_string(cell.raw_kind) + ")";
            slot.generation = cell.generation;
            slot.time_cost = cell.time_cost;
            // Widened before multiplying: in 32 bits, 4194304 MiB times 1024 would wrap to 0.
            slot.memory_cost_kib = std::uint64_t{cell.memory_mib} * 1024;
            slot.parallelism = cell.parallelism;
            slot.fast_mode = cell.kdf_cost() == KdfCost::fast;
            slots.push_back(std::move(slot));
        }
    }
    return slots;
}

}  // namespace

VaultInfo read_vault_info(const std::filesystem::path& path) {
    VaultContainer container(path);
    const OpenContainer open(container, OpenMode::read_only);
    const VaultHeader fields = open->read_header();
    VaultInfo info;
    // A header of a version no reader here knows fails the check above.
    info.format_version = fields.version;
    info.salt = fields.salt;
    info.time_cost = fields.costs.time_cost;
    info.memory_cost_kib = fields.costs.memory_cost;
    info.parallelism = fields.costs.parallelism;
    info.fast_mode = fields.kdf_cost() == KdfCost::fast;
    // Without a table the list keeps its initial state and the header's costs stand alone.
    if (const auto table = open->slot_table()) {
        info.slots = slots_of(*table);
    }
    return info;
}

}  // namespace dolbrix
