/*
 * Turns page 0 and the key-slot cells into structs and back, and wraps the master key under a key
 * derived from a password. Page 0 comes first: its stored bytes, followed by a cell's own head,
 * are the additional data of each wrap, so a cell opens only beside the page it was made with.
 * Opening derives a key for one password cell after another until an unwrap succeeds. The slot and
 * copy found there then decide where a password change puts its new cell and which one it clears.
 */
#include "core/format/v2/header.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string>
#include <utility>

#include "core/crypto/crypto.h"
#include "core/format/container_error.h"
#include "core/format/v2/big_endian.h"
#include "core/format/vault_header.h"

namespace dolbrix::v2 {
namespace {

// Where each field of a key-slot cell lies; bytes from CELL_USED on are zero.
constexpr std::size_t CELL_KIND = 0;
constexpr std::size_t CELL_RESERVED = 1;
constexpr std::size_t CELL_GENERATION = 4;
constexpr std::size_t CELL_SALT = 8;
constexpr std::size_t CELL_TIME_COST = 24;
constexpr std::size_t CELL_MEMORY_MIB = 28;
constexpr std::size_t CELL_PARALLELISM = 32;
constexpr std::size_t CELL_NONCE = 36;  // the wrap authenticates everything before it
constexpr std::size_t CELL_WRAPPED = 48;
constexpr std::size_t WRAPPED_SIZE = CryptoManager::KEY_SIZE + CryptoManager::TAG_SIZE;
constexpr std::size_t CELL_USED = CELL_WRAPPED + WRAPPED_SIZE;  // 96
// parse cuts the salt and the nonce out between neighbouring offsets, so these checks tie each gap
// to the size the crypto code works with: 24 - 8 = 16 and 48 - 36 = 12.
static_assert(CELL_SALT + CryptoManager::SALT_SIZE == CELL_TIME_COST);
static_assert(CELL_NONCE + CryptoManager::NONCE_SIZE == CELL_WRAPPED);
static_assert(CELL_USED <= CELL_SIZE);
// make_new copies a whole salt into the id's fixed array, which a longer salt would overrun.
static_assert(VAULT_ID_SIZE == CryptoManager::SALT_SIZE);

constexpr std::size_t MAGIC_SIZE = VaultHeader::MAGIC_BYTES.size();

// The cell's bytes [0, CELL_NONCE), as the wrap authenticates them.
void write_cell_head(const SlotCell& cell, std::uint8_t* out) {
    // The raw byte is what gets stored and authenticated while `kind` is what the code branches
    // on, so the two must agree.
    assert(cell.raw_kind == static_cast<std::uint8_t>(cell.kind));
    assert(cell.salt.size() == CryptoManager::SALT_SIZE);
    out[CELL_KIND] = cell.raw_kind;
    std::copy(cell.reserved.begin(), cell.reserved.end(), out + CELL_RESERVED);
    put_u32(out + CELL_GENERATION, cell.generation);
    std::copy(cell.salt.begin(), cell.salt.end(), out + CELL_SALT);
    put_u32(out + CELL_TIME_COST, cell.time_cost);
    put_u32(out + CELL_MEMORY_MIB, cell.memory_mib);
    put_u32(out + CELL_PARALLELISM, cell.parallelism);
}

// The additional data of a wrap: page 0, then the cell's head. Any changed byte of either makes
// the unwrap fail.
Bytes wrap_aad(const SlotCell& cell, const FixedHeader& header) {
    // The copy below fills exactly the first PAGE bytes of the buffer; a page of another size
    // would overrun them or leave a gap.
    assert(header.page.size() == PAGE);
    Bytes aad(PAGE + CELL_NONCE);
    std::copy(header.page.begin(), header.page.end(), aad.begin());
    write_cell_head(cell, aad.data() + PAGE);
    return aad;
}

// The copies of `slot` that hold a password, newest generation first (copy A first on a tie).
std::vector<int> password_copies(const SlotTable& slots, std::size_t slot) {
    std::vector<int> copies;
    for (int copy = 0; copy < 2; ++copy) {
        if (slots.cells[slot][copy].kind == SlotKind::password) {
            copies.push_back(copy);
        }
    }
    // Both copies hold a password when a change stopped between writing the new cell and clearing
    // the old one. Generations 4 in A and 5 in B give the order 1, 0.
    if (copies.size() == 2 && slots.cells[slot][1].generation > slots.cells[slot][0].generation) {
        std::swap(copies[0], copies[1]);
    }
    return copies;
}

}  // namespace

FixedHeader FixedHeader::make_new() {
    FixedHeader header;
    // Bytes that no field below covers stay zero, and they are authenticated with the rest of the
    // page.
    header.page.assign(PAGE, 0);
    std::copy(VaultHeader::MAGIC_BYTES.begin(), VaultHeader::MAGIC_BYTES.end(),
              header.page.begin());
    put_be(header.page.data() + VERSION_OFFSET, VERSION, 2);
    put_be(header.page.data() + FLAGS_OFFSET, 0, 2);
    put_u32(header.page.data() + FRAMES_START_OFFSET, HEADER_SIZE);
    // A salt is 16 random bytes drawn for this purpose alone, just what a vault id needs.
    const Bytes id = CryptoManager::generate_salt();
    std::copy(id.begin(), id.end(), header.vault_id.begin());
    std::copy(id.begin(), id.end(), header.page.begin() + VAULT_ID_OFFSET);
    return header;
}

FixedHeader FixedHeader::parse(ByteView start) {
    // The size comes first because every later check reads at a fixed offset. The magic precedes
    // the version so that a foreign file is reported as no vault rather than as an unsupported
    // version.
    if (start.size() < HEADER_SIZE) {
        throw ContainerError("Invalid vault file: too small", ErrorReason::truncated);
    }
    const std::uint8_t* page = start.data();
    if (!std::equal(VaultHeader::MAGIC_BYTES.begin(), VaultHeader::MAGIC_BYTES.end(), page)) {
        throw ContainerError("Invalid vault file: wrong magic bytes", ErrorReason::not_a_vault);
    }
    static_assert(VERSION_OFFSET == MAGIC_SIZE);
    const auto version = get_be(page + VERSION_OFFSET, 2);
    if (version != VERSION) {
        throw ContainerError("Unsupported vault version: " + std::to_string(version),
                             ErrorReason::unsupported_version);
    }
    // Flags and another start of the frames are what a later layout would set: this program
    // cannot tell what they change, so it reads nothing further.
    if (get_be(page + FLAGS_OFFSET, 2) != 0 || get_u32(page + FRAMES_START_OFFSET) != HEADER_SIZE) {
        throw ContainerError("Invalid vault file: unsupported header",
                             ErrorReason::unsupported_version);
    }
    FixedHeader header;
    // Kept byte for byte instead of being rebuilt from the fields, since the wraps authenticate
    // the page as it was stored.
    header.page.assign(page, page + PAGE);
    std::copy(page + VAULT_ID_OFFSET, page + VAULT_ID_OFFSET + VAULT_ID_SIZE,
              header.vault_id.begin());
    return header;
}

SlotCell SlotCell::parse(ByteView cell) {
    assert(cell.size() >= CELL_SIZE);
    const std::uint8_t* in = cell.data();
    SlotCell out;
    out.raw_kind = in[CELL_KIND];
    // The enum's underlying type is a byte, so an unknown value survives the cast; it equals
    // neither enumerator and is passed over when opening.
    out.kind = static_cast<SlotKind>(out.raw_kind);
    std::copy(in + CELL_RESERVED, in + CELL_GENERATION, out.reserved.begin());
    out.generation = get_u32(in + CELL_GENERATION);
    out.salt.assign(in + CELL_SALT, in + CELL_TIME_COST);
    out.time_cost = get_u32(in + CELL_TIME_COST);
    out.memory_mib = get_u32(in + CELL_MEMORY_MIB);
    out.parallelism = get_u32(in + CELL_PARALLELISM);
    out.nonce.assign(in + CELL_NONCE, in + CELL_WRAPPED);
    out.wrapped.assign(in + CELL_WRAPPED, in + CELL_USED);
    return out;
}

Bytes SlotCell::serialize() const {
    Bytes out(CELL_SIZE, 0);
    // Only the kind byte decides this: a cell of kind 0 is written as zeros whatever its other
    // fields hold.
    if (is_empty()) {
        return out;
    }
    assert(nonce.size() == CryptoManager::NONCE_SIZE && wrapped.size() == WRAPPED_SIZE);
    write_cell_head(*this, out.data());
    std::copy(nonce.begin(), nonce.end(), out.begin() + CELL_NONCE);
    std::copy(wrapped.begin(), wrapped.end(), out.begin() + CELL_WRAPPED);
    return out;
}

// The stored costs only choose between two known cost sets and are not passed to the derivation,
// so a damaged cell cannot demand an arbitrary amount of memory or time. A time cost of 7, for
// instance, selects the standard set.
KdfCost SlotCell::kdf_cost() const noexcept {
    return time_cost == CryptoManager::costs_of(KdfCost::fast).time_cost ? KdfCost::fast
                                                                         : KdfCost::standard;
}

SlotTable SlotTable::parse(ByteView pages) {
    assert(pages.size() >= 2 * PAGE);
    SlotTable table;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        for (int copy = 0; copy < 2; ++copy) {
            // cell_offset counts from the start of the file but `pages` begins at slot page A, so
            // copy B of slot 0 is found at PAGE.
            const std::size_t at = cell_offset(slot, copy) - SLOT_PAGE_A;
            table.cells[slot][copy] = SlotCell::parse(pages.subspan(at, CELL_SIZE));
        }
    }
    return table;
}

SlotCell wrap_password(std::string_view password, ByteView master, const FixedHeader& header,
                       KdfCost cost, std::uint32_t generation) {
    DerivedKey slot_key;
    slot_key.salt = CryptoManager::generate_salt();
    slot_key.cost = cost;
    slot_key.key = CryptoManager().derive_key(password, slot_key.salt, cost);
    return wrap_with_key(slot_key, master, header, generation);
}

SlotCell wrap_with_key(const DerivedKey& slot_key, ByteView master, const FixedHeader& header,
                       std::uint32_t generation) {
    assert(master.size() == CryptoManager::KEY_SIZE);
    const Argon2Costs costs = CryptoManager::costs_of(slot_key.cost);
    // Every field of the cell's head must be set before encrypt is called, because wrap_aad reads
    // them; one changed afterwards would make the cell impossible to open.
    SlotCell cell;
    cell.kind = SlotKind::password;
    cell.raw_kind = static_cast<std::uint8_t>(SlotKind::password);
    cell.generation = generation;
    cell.salt = slot_key.salt;
    cell.time_cost = costs.time_cost;
    // The cell stores whole MiB, so 65536 KiB becomes 64 and a remainder would be dropped.
    cell.memory_mib = costs.memory_kib / 1024;
    cell.parallelism = costs.parallelism;
    auto [nonce, wrapped] = CryptoManager().encrypt(master, slot_key.key, wrap_aad(cell, header));
    cell.nonce = std::move(nonce);
    cell.wrapped = std::move(wrapped);
    return cell;
}

std::optional<SecureBytes> unwrap(const SlotCell& cell, ByteView slot_key,
                                  const FixedHeader& header) {
    // Cells from parse always have these sizes; the test also turns away a default-built cell,
    // whose fields are empty.
    if (cell.kind != SlotKind::password || cell.salt.size() != CryptoManager::SALT_SIZE ||
        cell.nonce.size() != CryptoManager::NONCE_SIZE || cell.wrapped.size() != WRAPPED_SIZE) {
        return std::nullopt;
    }
    try {
        return CryptoManager().decrypt(cell.nonce, cell.wrapped, slot_key, wrap_aad(cell, header));
    } catch (const TagMismatch&) {
        return std::nullopt;
    }
}

OpenedSlot open_with_password(std::string_view password, const SlotTable& slots,
                              const FixedHeader& header) {
    const CryptoManager crypto;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        // Empty and unknown cells are left out here and cost no derivation. A wrong password pays
        // for one derivation per password cell.
        for (const int copy : password_copies(slots, slot)) {
            const SlotCell& cell = slots.cells[slot][copy];
            DerivedKey slot_key;
            slot_key.salt = cell.salt;
            slot_key.cost = cell.kdf_cost();
            slot_key.key = crypto.derive_key(password, slot_key.salt, slot_key.cost);
            if (auto master = unwrap(cell, slot_key.key, header)) {
                // The slot key goes along with the master key: its cost is what a later password
                // change reuses.
                return OpenedSlot{slot, copy, std::move(*master), std::move(slot_key)};
            }
        }
    }
    // A table without a single password cell ends here too, just like a wrong password.
    throw TagMismatch();
}

// Only plans the change and writes nothing. `opened` must come from this same table, as its slot
// and copy are used as indexes into it.
SlotRewrite plan_password_change(const SlotTable& slots, const OpenedSlot& opened,
                                 std::string_view new_password, ByteView master,
                                 const FixedHeader& header) {
    assert(opened.slot < SLOT_COUNT && (opened.copy == 0 || opened.copy == 1));
    const auto copies = password_copies(slots, opened.slot);
    assert(!copies.empty());
    // The highest generation of both copies, not that of the opened one: if A opened with 4 while
    // B holds 5, the new cell gets 6.
    const std::uint32_t newest = slots.cells[opened.slot][copies.front()].generation;
    // The new cell must be the newer of the two, or a crash before the old one is cleared would
    // leave the old password tried first.
    if (newest == std::numeric_limits<std::uint32_t>::max()) {
        throw ContainerError("Invalid vault file: key slot generation at its limit",
                             ErrorReason::damaged);
    }
    SlotRewrite rewrite;
    rewrite.slot = opened.slot;
    // The copy that opened the vault is kept until the new one is on disk, then cleared.
    rewrite.write_copy = 1 - opened.copy;
    // These two always differ, so the write does not touch the cell that still opens the vault. A
    // password left in the other copy by an interrupted change is overwritten.
    rewrite.clear_copy = opened.copy;
    rewrite.cell = wrap_password(new_password, master, header, opened.slot_key.cost, newest + 1);
    return rewrite;
}

}  // namespace dolbrix::v2
