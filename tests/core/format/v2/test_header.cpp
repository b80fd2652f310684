// The fixed header and the key slots of a format-2 vault: the bytes they are made of, the order
// of the header's checks, the wrap of the master key and which cell a password opens. Every key
// derivation here is the fast one.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/crypto/crypto.h"
#include "core/format/container_error.h"
#include "core/format/v2/header.h"
#include "support/test_text.h"

namespace dolbrix::v2 {
namespace {

using dolbrix::testing::hex;
using dolbrix::testing::message_of;
using dolbrix::testing::to_hex;

// Copies the range out, so that it can be compared with `==` against a `Bytes`. The caller keeps
// `offset + size` within `data`; nothing here checks it.
Bytes slice(ByteView data, std::size_t offset, std::size_t size) {
    const ByteView part = data.subspan(offset, size);
    return {part.begin(), part.end()};
}

// Gives `size` bytes counting up from `first`, so a field that is shifted or cut short shows up in
// a comparison, as it would not with one repeated byte. `filled(16, 0xA0)` is A0, A1 up to AF;
// past FF the cast wraps to 00.
Bytes filled(std::size_t size, std::uint8_t first) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// The master key is bytes 40 to 5F, which overlaps neither the slot key (60 to 7F) nor the salt
// (A0 to AF) of `given_key`. A test that mixes two of them up therefore fails instead of matching
// by chance.
const Bytes& master_key() {
    static const Bytes master = filled(32, 0x40);
    return master;
}

// A slot key as a derivation would give it, without running one.
DerivedKey given_key(KdfCost cost) {
    // Salt and key are the same for either cost and the cost is only recorded, so the key does not
    // really follow from salt and cost. That suits `wrap_with_key`, which takes a finished key;
    // cells to be opened by password come from `password_cell` instead.
    DerivedKey key;
    key.salt = filled(16, 0xA0);
    key.cost = cost;
    const Bytes bytes = filled(32, 0x60);
    key.key.assign(bytes.begin(), bytes.end());
    return key;
}

// Pages 1 and 2 holding `cells`, keyed by (slot, copy); every other cell empty.
struct PlacedCell {
    std::size_t slot;
    int copy;
    Bytes bytes;
};
SlotTable table_of(const std::vector<PlacedCell>& cells) {
    Bytes pages(2 * PAGE, 0);
    for (const auto& c : cells) {
        // `cell_offset` counts from the start of the vault, while `pages` begins at page 1, hence
        // the `- PAGE`. Without it each cell would land one page too far on. Two cells given for
        // the same slot and copy overwrite each other, the last one winning.
        std::copy(c.bytes.begin(), c.bytes.end(),
                  pages.begin() + static_cast<std::ptrdiff_t>(cell_offset(c.slot, c.copy) - PAGE));
    }
    return SlotTable::parse(pages);
}

// Makes a real cell by deriving a key from the password, so each call adds to the derivation count
// that some tests read. `gen` is stored as given, which lets a test choose which copy counts as
// newer.
Bytes password_cell(std::string_view password, const FixedHeader& header, std::uint32_t gen) {
    return wrap_password(password, master_key(), header, KdfCost::fast, gen).serialize();
}

TEST(V2FixedHeader, MadeHeaderHoldsEachFieldAtItsPlace) {
    const FixedHeader header = FixedHeader::make_new();
    ASSERT_EQ(header.page.size(), 4096U);
    const std::string id = to_hex(header.vault_id);
    struct Field {
        std::size_t offset;
        std::size_t size;
        std::string hex;
    };
    // The fields touch one another and cover bytes 0 to 63 without a gap: 8 + 2 + 2 + 4 + 16 + 32
    // = 64. Numbers are big-endian. 00003000 is 12288, three pages of 4096: page 0 and the two
    // slot pages, after which the frames start.
    const Field fields[] = {
        {0, 8, to_hex(std::string_view("ZQVAULT2"))},
        {8, 2, "0002"},
        {10, 2, "0000"},
        {12, 4, "00003000"},
        {16, 16, id},
        {32, 32, std::string(64, '0')},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.offset);
        EXPECT_EQ(to_hex(slice(header.page, f.offset, f.size)), f.hex);
    }
    EXPECT_EQ(std::count(header.page.begin() + 64, header.page.end(), 0), 4096 - 64);
    // An id of zeros would mean it was never filled in, and the same id from two calls would mean
    // it is a constant. Either would let cells of one vault open under another's header.
    EXPECT_NE(id, std::string(32, '0'));
    EXPECT_NE(FixedHeader::make_new().vault_id, header.vault_id);

    Bytes start = header.page;
    // `page` is already 4096 bytes long, so the 0x55 fill only reaches what follows page 0. If
    // `parse` took more or less than the first page, `back.page` would differ below.
    start.resize(HEADER_SIZE + 100, 0x55);  // slot pages and frames after it are not page 0
    const FixedHeader back = FixedHeader::parse(start);
    EXPECT_EQ(back.page, header.page);
    EXPECT_EQ(back.vault_id, header.vault_id);
}

// Each case spoils a fresh, valid header. The cases with two faults pin the order: size is checked
// before magic, magic before version, version before flags. Swapping two checks in `parse` changes
// the message that such a case gets.
TEST(V2FixedHeader, ParseRefusesInOrderWithEachMessage) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::string message;
        ErrorReason reason;
    };
    // Overwrites bytes in place and does not grow the buffer, so the length check still passes
    // after it. Values are big-endian: "0103" at 8 is version 1 * 256 + 3 = 259, the number its
    // message must show.
    const auto put = [](Bytes& b, std::size_t at, const char* hex_text) {
        const Bytes v = hex(hex_text);
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const std::string unsupported = "Invalid vault file: unsupported header";
    const Case cases[] = {
        {"short, bad magic too",
         [&](Bytes& b) {
             // One byte short of the smallest accepted length. The changed magic must go
             // unnoticed, since the size is judged first.
             b.resize(HEADER_SIZE - 1);
             b[0] = 'X';
         },
         "Invalid vault file: too small", ErrorReason::truncated},
        {"empty", [](Bytes& b) { b.clear(); }, "Invalid vault file: too small",
         ErrorReason::truncated},
        {"bad magic, bad version too",
         [&](Bytes& b) {
             b[7] = '1';
             put(b, 8, "0009");
         },
         "Invalid vault file: wrong magic bytes", ErrorReason::not_a_vault},
        {"format 1", [&](Bytes& b) { put(b, 8, "0001"); }, "Unsupported vault version: 1",
         ErrorReason::unsupported_version},
        {"later version, flags too",
         [&](Bytes& b) {
             put(b, 8, "0103");
             put(b, 10, "0001");
         },
         "Unsupported vault version: 259", ErrorReason::unsupported_version},
        {"flags", [&](Bytes& b) { put(b, 10, "8000"); }, unsupported,
         ErrorReason::unsupported_version},
        {"frames start", [&](Bytes& b) { put(b, 12, "00001000"); }, unsupported,
         ErrorReason::unsupported_version},
        {"frames start high byte", [&](Bytes& b) { put(b, 12, "01003000"); }, unsupported,
         ErrorReason::unsupported_version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes start = FixedHeader::make_new().page;
        // `page` alone is shorter than `HEADER_SIZE`, and `parse` would refuse it as too small
        // before reaching the fault under test.
        start.resize(HEADER_SIZE, 0);
        c.change(start);
        EXPECT_EQ(message_of<ContainerError>([&] { FixedHeader::parse(start); }), c.message);
        // The message comparison above does not cover the reason, so `parse` runs once more to
        // read it from the exception itself.
        try {
            FixedHeader::parse(start);
        } catch (const ContainerError& e) {
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

TEST(V2SlotCell, WrappedCellHoldsEachFieldAtItsPlace) {
    const FixedHeader header = FixedHeader::make_new();
    struct Case {
        KdfCost cost;
        const char* costs;  // bytes 24..36
    };
    for (const Case& c : {Case{KdfCost::fast, "00000002 00000040 00000002"},
                          Case{KdfCost::standard, "00000004 00000200 00000004"}}) {
        SCOPED_TRACE(c.costs);
        // The generation has four different bytes, so a wrong byte order cannot pass. In the first
        // 8 bytes below, 01 is the kind of a password cell, three zero bytes follow, and 01020304
        // is the generation, big-endian from byte 4.
        const SlotCell cell = wrap_with_key(given_key(c.cost), master_key(), header, 0x01020304);
        const Bytes bytes = cell.serialize();
        ASSERT_EQ(bytes.size(), 256U);
        EXPECT_EQ(to_hex(slice(bytes, 0, 8)), "0100000001020304");
        EXPECT_EQ(slice(bytes, 8, 16), filled(16, 0xA0));
        // `c.costs` is spelled with spaces for reading; sending it through `hex` and `to_hex`
        // gives both sides the same spelling.
        EXPECT_EQ(to_hex(slice(bytes, 24, 12)), to_hex(hex(c.costs)));
        EXPECT_EQ(slice(bytes, 36, 12), cell.nonce);
        // 48 bytes are the 32-byte master key followed by the 16-byte GCM tag. The fields end at
        // 48 + 48 = 96, which leaves 256 - 96 = 160 zero bytes.
        EXPECT_EQ(slice(bytes, 48, 48), cell.wrapped);
        EXPECT_EQ(std::count(bytes.begin() + 96, bytes.end(), 0), 160);
        EXPECT_EQ(cell.kdf_cost(), c.cost);

        // The wrap is AES-256-GCM of the master key under the slot key, authenticating page 0
        // and the cell's first 36 bytes.
        Bytes aad = header.page;
        // The authenticated data stops at byte 36, before the nonce. Kind, generation, salt and
        // costs are thus bound to the wrap, while the nonce enters GCM on its own.
        aad.insert(aad.end(), bytes.begin(), bytes.begin() + 36);
        const SecureBytes opened =
            CryptoManager().decrypt(cell.nonce, cell.wrapped, given_key(c.cost).key, aad);
        EXPECT_EQ(Bytes(opened.begin(), opened.end()), master_key());

        const SlotCell back = SlotCell::parse(bytes);
        EXPECT_EQ(back.kind, SlotKind::password);
        EXPECT_EQ(back.generation, 0x01020304U);
        EXPECT_EQ(back.salt, filled(16, 0xA0));
        EXPECT_EQ(back.serialize(), bytes);
    }
}

TEST(V2SlotCell, EmptyAndUnknownCells) {
    const SlotCell empty = SlotCell::parse(Bytes(CELL_SIZE, 0));
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(empty.serialize(), Bytes(CELL_SIZE, 0));
    EXPECT_EQ(SlotCell{}.serialize(), Bytes(CELL_SIZE, 0));

    Bytes odd = wrap_with_key(given_key(KdfCost::fast), master_key(), FixedHeader::make_new(), 1)
                    .serialize();
    // A kind this code does not know must survive a read and a write. `raw_kind` keeps the byte as
    // it was and `serialize` returns the whole cell unchanged, so it is neither taken for empty
    // nor lost.
    odd[0] = 7;
    const SlotCell unknown = SlotCell::parse(odd);
    EXPECT_FALSE(unknown.is_empty());
    EXPECT_EQ(unknown.raw_kind, 7);
    EXPECT_NE(unknown.kind, SlotKind::password);
    EXPECT_EQ(unknown.serialize(), odd);
}

TEST(V2SlotCell, UnwrapOpensOnlyTheUnchangedCellUnderItsHeader) {
    const FixedHeader header = FixedHeader::make_new();
    const DerivedKey key = given_key(KdfCost::fast);
    const Bytes bytes = wrap_with_key(key, master_key(), header, 3).serialize();

    const auto opened = unwrap(SlotCell::parse(bytes), key.key, header);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), master_key());

    SecureBytes other_key = key.key;
    // One bit in the last byte is enough to show that the whole 32-byte key takes part. Failure is
    // an empty optional, not an exception.
    other_key[31] ^= 1;
    EXPECT_FALSE(unwrap(SlotCell::parse(bytes), other_key, header).has_value());

    // Only `page` is changed and `vault_id` is left alone, so this proves that the raw bytes of
    // page 0 are what the wrap is tied to, including the zero bytes after the fields.
    for (std::size_t i = 0; i < PAGE; ++i) {
        FixedHeader changed = header;
        changed.page[i] ^= 0x01;
        ASSERT_FALSE(unwrap(SlotCell::parse(bytes), key.key, changed).has_value()) << "page " << i;
    }
    // The 96 bytes are the 36 authenticated ones, the 12 of the nonce and the 48 of the wrapped
    // key with its tag. `parse` must accept the changed cell, even with an unknown kind or odd
    // costs, and leave the refusal to `unwrap`.
    for (std::size_t i = 0; i < 96; ++i) {
        Bytes changed = bytes;
        changed[i] ^= 0x80;
        ASSERT_FALSE(unwrap(SlotCell::parse(changed), key.key, header).has_value()) << "cell " << i;
    }
}

TEST(V2Slots, PasswordOpensTheNewestCopyFirst) {
    const FixedHeader header = FixedHeader::make_new();
    struct Case {
        std::uint32_t gen_a;
        std::uint32_t gen_b;
        int expected;
    };
    // The last case needs an unsigned comparison: 0x80000000 read as a signed number would be
    // negative and lose to 7, and copy 1 would be tried first.
    for (const Case& c : {Case{1, 2, 1}, Case{5, 4, 0}, Case{0x80000000U, 7, 0}}) {
        SCOPED_TRACE(c.gen_a);
        const SlotTable slots = table_of({{2, 0, password_cell("pw", header, c.gen_a)},
                                          {2, 1, password_cell("pw", header, c.gen_b)}});
        // Read after the table is made, because making the cells runs derivations too. Both copies
        // hold the same password, so a count of 1 shows that the newer one was tried first and the
        // search ended there.
        const auto before = CryptoManager::derivations_started();
        const OpenedSlot opened = open_with_password("pw", slots, header);
        EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
        EXPECT_EQ(opened.slot, 2U);
        EXPECT_EQ(opened.copy, c.expected);
        EXPECT_EQ(Bytes(opened.master.begin(), opened.master.end()), master_key());
        EXPECT_TRUE(opened.slot_key.belongs_to(slots.cells[2][c.expected].salt, KdfCost::fast));
    }
}

TEST(V2Slots, PasswordFallsBackToTheOlderCopy) {
    const FixedHeader header = FixedHeader::make_new();
    Bytes damaged_new = password_cell("pw", header, 9);
    // Byte 60 is 12 bytes into the wrapped key, which starts at 48. Kind, salt and costs stay
    // intact, so the cell still looks usable and fails only at its tag; the search must then go on
    // to copy 0.
    damaged_new[60] ^= 1;  // inside the wrapped key
    const struct {
        const char* name;
        SlotTable slots;
        const char* password;
    } cases[] = {
        {"the newer copy holds another password",
         table_of(
             {{0, 0, password_cell("old", header, 1)}, {0, 1, password_cell("new", header, 2)}}),
         "old"},
        {"the newer copy is damaged",
         table_of({{0, 0, password_cell("pw", header, 8)}, {0, 1, damaged_new}}), "pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenedSlot opened = open_with_password(c.password, c.slots, header);
        EXPECT_EQ(opened.slot, 0U);
        EXPECT_EQ(opened.copy, 0);
        EXPECT_EQ(Bytes(opened.master.begin(), opened.master.end()), master_key());
    }
}

TEST(V2Slots, UnknownCellsAreSkippedAndAWrongPasswordIsATagMismatch) {
    const FixedHeader header = FixedHeader::make_new();
    Bytes unknown = password_cell("pw", header, 4);
    // The unknown cell was made with the right password and has the higher generation, 4 against
    // 1. It must still be passed over without a derivation, so the count below stays at 1.
    unknown[0] = 2;
    const SlotTable slots = table_of({{0, 0, unknown}, {5, 1, password_cell("pw", header, 1)}});
    const auto before = CryptoManager::derivations_started();
    const OpenedSlot opened = open_with_password("pw", slots, header);
    EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
    EXPECT_EQ(opened.slot, 5U);
    EXPECT_EQ(opened.copy, 1);

    // A wrong password, a table without cells and a foreign header all end in the same exception
    // with an empty text, so the caller learns nothing about which it was.
    EXPECT_EQ(message_of<TagMismatch>([&] { open_with_password("wrong", slots, header); }), "");
    EXPECT_EQ(message_of<TagMismatch>([&] { open_with_password("pw", table_of({}), header); }), "");
    // Cells made under another vault's header do not open under this one.
    EXPECT_EQ(
        message_of<TagMismatch>([&] { open_with_password("pw", slots, FixedHeader::make_new()); }),
        "");
}

TEST(V2Slots, PasswordChangeWritesTheOtherCopyOneGenerationNewer) {
    const FixedHeader header = FixedHeader::make_new();
    for (const int copy : {0, 1}) {
        SCOPED_TRACE(copy);
        std::vector<PlacedCell> cells = {{1, copy, password_cell("old", header, 6)}};
        const SlotTable slots = table_of(cells);
        const OpenedSlot opened = open_with_password("old", slots, header);

        // Planning changes neither the table nor the opened slot: it returns the new cell, the
        // copy to write and the copy to clear. The test plays the two writes itself by building
        // new tables.
        const SlotRewrite rewrite =
            plan_password_change(slots, opened, "new", opened.master, header);
        EXPECT_EQ(rewrite.slot, 1U);
        EXPECT_EQ(rewrite.write_copy, 1 - copy);
        EXPECT_EQ(rewrite.clear_copy, copy);
        EXPECT_EQ(rewrite.cell.generation, 7U);
        EXPECT_EQ(rewrite.cell.kdf_cost(), KdfCost::fast);
        EXPECT_NE(rewrite.cell.salt, slots.cells[1][copy].salt);

        // Between the two writes both copies are live, and the new password opens the new one.
        cells.push_back({1, rewrite.write_copy, rewrite.cell.serialize()});
        const SlotTable both = table_of(cells);
        // Writing comes before clearing, so a stop between the two leaves both passwords working.
        // In the other order it would leave the slot with no cell to open.
        EXPECT_EQ(open_with_password("new", both, header).copy, rewrite.write_copy);
        EXPECT_EQ(open_with_password("old", both, header).copy, copy);
        // Once the old copy is cleared only the new password opens.
        const SlotTable after = table_of({{1, rewrite.write_copy, rewrite.cell.serialize()}});
        const OpenedSlot reopened = open_with_password("new", after, header);
        EXPECT_EQ(Bytes(reopened.master.begin(), reopened.master.end()), master_key());
        EXPECT_EQ(message_of<TagMismatch>([&] { open_with_password("old", after, header); }), "");
    }
}

TEST(V2Slots, PasswordChangeFromTheOlderCopyStillOutranksTheNewer) {
    const FixedHeader header = FixedHeader::make_new();
    const SlotTable slots = table_of(
        {{0, 0, password_cell("old", header, 3)}, {0, 1, password_cell("other", header, 4)}});
    const OpenedSlot opened = open_with_password("old", slots, header);
    // Copy 0 has generation 3 and copy 1 has 4. The new cell must get 4 + 1 = 5; counting from the
    // opened copy would give 4, no newer than the cell it replaces.
    ASSERT_EQ(opened.copy, 0);
    const SlotRewrite rewrite = plan_password_change(slots, opened, "new", opened.master, header);
    EXPECT_EQ(rewrite.write_copy, 1);
    EXPECT_EQ(rewrite.clear_copy, 0);
    EXPECT_EQ(rewrite.cell.generation, 5U);

    // One more than 0xFFFFFFFF would wrap to 0 and rank the new cell as the oldest, so the change
    // is refused instead.
    const SlotTable at_limit = table_of({{0, 0, password_cell("old", header, 0xFFFFFFFFU)}});
    const OpenedSlot top = open_with_password("old", at_limit, header);
    EXPECT_EQ(message_of<ContainerError>(
                  [&] { plan_password_change(at_limit, top, "new", top.master, header); }),
              "Invalid vault file: key slot generation at its limit");
}

}  // namespace
}  // namespace dolbrix::v2
