#pragma once
// The fixed header (page 0) and the key slots (pages 1 and 2) of a format-2 vault: building them,
// reading them back with their checks, and the master key wrapped in a password slot.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/format/v2/layout.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::v2 {

struct FixedHeader {
    Bytes page;  // PAGE bytes, exactly as stored
    std::array<std::uint8_t, VAULT_ID_SIZE> vault_id{};

    // A new page 0 with a random vault id.
    static FixedHeader make_new();
    // Checks, in this order, each with its ContainerError: at least HEADER_SIZE bytes given
    // ("Invalid vault file: too small"), the magic ("Invalid vault file: wrong magic bytes"), the
    // version ("Unsupported vault version: N"), flags 0 and frames start HEADER_SIZE ("Invalid
    // vault file: unsupported header"). Takes the first PAGE bytes of `start`.
    static FixedHeader parse(ByteView start);
};

enum class SlotKind : std::uint8_t { empty = 0, password = 1 };

// One 256-byte cell.
struct SlotCell {
    SlotKind kind = SlotKind::empty;
    std::uint8_t raw_kind = 0;  // as stored (an unknown kind is kept, and skipped when opening)
    // Bytes 1..3, zero as written. Kept as read: the wrap authenticates the cell's bytes as stored,
    // so a changed one must make the unwrap fail rather than be put back to zero.
    std::array<std::uint8_t, 3> reserved{};
    std::uint32_t generation = 0;
    Bytes salt;  // 16 bytes
    std::uint32_t time_cost = 0;
    std::uint32_t memory_mib = 0;
    std::uint32_t parallelism = 0;
    Bytes nonce;    // 12
    Bytes wrapped;  // 48: encrypted master key and tag

    static SlotCell parse(ByteView cell);  // CELL_SIZE bytes; never throws for its content
    Bytes serialize() const;               // CELL_SIZE bytes (an empty cell: all zero)
    KdfCost kdf_cost() const noexcept;     // fast exactly when time_cost is 2
    bool is_empty() const noexcept { return raw_kind == 0; }
};

// Where copy `copy` (0: A, 1: B) of slot `slot` lies in the file.
constexpr std::uint64_t cell_offset(std::size_t slot, int copy) {
    return (copy == 0 ? SLOT_PAGE_A : SLOT_PAGE_B) + slot * CELL_SIZE;
}

struct SlotTable {
    std::array<std::array<SlotCell, 2>, SLOT_COUNT> cells;  // [slot][copy]
    // Pages 1 and 2, 2 * PAGE bytes.
    static SlotTable parse(ByteView pages);
};

// A password slot's cell holding `master` under the key derived from `password` with a new salt
// and the costs of `cost`. One key derivation.
SlotCell wrap_password(std::string_view password, ByteView master, const FixedHeader& header,
                       KdfCost cost, std::uint32_t generation);
// The same with the slot key already derived (`slot_key.salt` and `.cost` go into the cell).
SlotCell wrap_with_key(const DerivedKey& slot_key, ByteView master, const FixedHeader& header,
                       std::uint32_t generation);
// The master key when `slot_key` opens `cell`; none otherwise (wrong key, changed byte).
std::optional<SecureBytes> unwrap(const SlotCell& cell, ByteView slot_key,
                                  const FixedHeader& header);

// Which cell opened the vault, and the master key it holds.
struct OpenedSlot {
    std::size_t slot = 0;
    int copy = 0;
    SecureBytes master;
    DerivedKey slot_key;  // the password's key for that cell (salt, cost, key)
};
// Tries every password slot, each slot's copies newest generation first (a derivation per cell
// tried). Throws TagMismatch when none opens.
OpenedSlot open_with_password(std::string_view password, const SlotTable& slots,
                              const FixedHeader& header);

// The cells a password change writes: the new cell goes to `write_copy` of `slot`; the cell at
// `clear_copy` is then overwritten with zeros.
struct SlotRewrite {
    std::size_t slot = 0;
    int write_copy = 1;
    int clear_copy = 0;
    SlotCell cell;
};
// The rewrite of the slot that opened the vault (`opened`) to `new_password`, same costs.
SlotRewrite plan_password_change(const SlotTable& slots, const OpenedSlot& opened,
                                 std::string_view new_password, ByteView master,
                                 const FixedHeader& header);

}  // namespace dolbrix::v2
