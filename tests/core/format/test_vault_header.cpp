// The vault header: its bytes for each derivation cost, and the order of the checks that reading
// one makes. No key derivation in this file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::hex;
using testing::message_of;
using testing::text_of;

// Copies the range, so the result compares directly with the Bytes from hex and some_salt. The
// range must lie within the data, which callers have to make sure of first.
Bytes slice(ByteView data, std::size_t offset, std::size_t size) {
    const ByteView part = data.subspan(offset, size);
    return {part.begin(), part.end()};
}

// Takes the route of a new vault, from derivation cost to serialized header, so a salt of the
// wrong length throws from here as well.
Bytes build(ByteView salt, bool fast) {
    return VaultHeader::for_new_vault(salt, fast ? KdfCost::fast : KdfCost::standard).serialize();
}

// Sixteen different bytes, 0xF0 to 0xFF, so a salt that is shifted, cut or reordered in the header
// can't compare equal. The last one, 0xF0 + 15, still fits in a byte.
Bytes some_salt() {
    Bytes salt(16);
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    return salt;
}

TEST(VaultHeader, ConstantsOfTheFormat) {
    EXPECT_EQ(std::string(VaultContainer::MAGIC_BYTES.begin(), VaultContainer::MAGIC_BYTES.end()),
              "ZQVAULT2");
    EXPECT_EQ(VaultContainer::VERSION, 1);
    // Magic 8, version 2, salt 16 and three costs of 4 bytes each add up to 38; the payload starts
    // 12 bytes after that.
    EXPECT_EQ(VaultContainer::HEADER_SIZE, 38U);
    EXPECT_EQ(VaultHeader::PAYLOAD_OFFSET, 50U);
}

TEST(VaultHeader, BuildGivesTheBytesOfEachMode) {
    struct Case {
        bool fast;
        const char* costs;  // offsets 26, 30, 34
        Argon2Params params;
    };
    // Costs are stored as big-endian 32-bit numbers, and memory is stored in units 1024 times
    // larger than in Argon2Params: 0x200 is 512, which parses to 524288, and 0x40 is 64, which
    // parses to 65536.
    const Case cases[] = {
        {false, "00000004 00000200 00000004", {4, 524288, 4}},
        {true, "00000002 00000040 00000002", {2, 65536, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fast ? "fast" : "standard");
        const Bytes header = build(some_salt(), c.fast);
        // Stops the test here on a wrong size, since the slices below reach up to byte 38.
        ASSERT_EQ(header.size(), 38U);
        EXPECT_EQ(text_of(slice(header, 0, 8)), "ZQVAULT2");
        EXPECT_EQ(slice(header, 8, 2), hex("0001"));
        EXPECT_EQ(slice(header, 10, 16), some_salt());
        EXPECT_EQ(slice(header, 26, 12), hex(c.costs));

        const VaultHeader parsed = VaultHeader::parse(header);
        const Argon2Params& params = parsed.costs;
        EXPECT_EQ(parsed.salt, some_salt());
        EXPECT_EQ(params.time_cost, c.params.time_cost);
        EXPECT_EQ(params.memory_cost, c.params.memory_cost);
        EXPECT_EQ(params.parallelism, c.params.parallelism);
    }
}

TEST(VaultHeader, BuildRefusesASaltOfAnotherLength) {
    // Empty, and one byte to either side of the 16 that are accepted.
    for (std::size_t size : {0U, 15U, 17U}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(message_of<ContainerError>([&] { (void)build(Bytes(size), true); }),
                  "Salt must be 16 bytes");
    }
}

TEST(VaultHeader, ParseChecksSizeThenMagicThenVersion) {
    const Bytes good = build(some_salt(), true);
    // Each case changes its own copy of the valid header, so it has just the faults it names.
    const auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes h = good;
        change(h);
        return h;
    };
    struct Case {
        const char* name;
        Bytes header;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "Invalid header size: 0"},
        {"37 bytes", changed([](Bytes& h) { h.pop_back(); }), "Invalid header size: 37"},
        {"39 bytes", changed([](Bytes& h) { h.push_back(0); }), "Invalid header size: 39"},
        {"37 bytes, no magic", changed([](Bytes& h) {
             // Two faults at once show the order: the size is reported although the magic is wrong
             // too.
             h.pop_back();
             h[0] = 'X';
         }),
         "Invalid header size: 37"},
        {"magic", changed([](Bytes& h) { h[7] = '1'; }), "Invalid vault file: wrong magic bytes"},
        {"magic and version", changed([](Bytes& h) {
             // Magic and version are both wrong here, and the magic is the one reported.
             h[0] = 'z';
             h[9] = 2;
         }),
         "Invalid vault file: wrong magic bytes"},
        {"version 0", changed([](Bytes& h) { h[9] = 0; }), "Unsupported vault version: 0"},
        {"version 2", changed([](Bytes& h) { h[9] = 2; }), "Unsupported vault version: 2"},
        {"version 65535", changed([](Bytes& h) {
             // Both version bytes count, high byte first: 0xFFFF is reported as 65535, not as a
             // negative number.
             h[8] = 0xFF;
             h[9] = 0xFF;
         }),
         "Unsupported vault version: 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<ContainerError>([&] { (void)VaultHeader::parse(c.header); }),
                  c.message);
    }
}

TEST(VaultHeader, ParseTakesTheCostsAsTheyAreWithoutOverflow) {
    Bytes header = build(some_salt(), false);
    // Fills the three cost fields, bytes 26 to 37, and leaves magic, version and salt valid so
    // that parsing gets as far as the costs.
    std::fill(header.begin() + 26, header.end(), 0xFF);
    const Argon2Params params = VaultHeader::parse(header).costs;
    EXPECT_EQ(params.time_cost, 0xFFFFFFFFU);
    // The product is 4398046510080, which needs 64 bits; multiplied in 32 bits it would wrap to
    // 0xFFFFFC00.
    EXPECT_EQ(params.memory_cost, std::uint64_t{0xFFFFFFFF} * 1024);
    EXPECT_EQ(params.parallelism, 0xFFFFFFFFU);
    // Zero costs parse without an error too, so a successful parse says nothing about whether the
    // costs are usable.
    std::fill(header.begin() + 26, header.end(), 0x00);
    const auto zero = VaultHeader::parse(header).costs;
    EXPECT_EQ(zero.time_cost, 0U);
    EXPECT_EQ(zero.memory_cost, 0U);
}

// The derivation a header asks for follows its time cost alone: the memory and parallelism fields
// are authenticated but never chosen from.
TEST(VaultHeader, KdfCostFollowsTheTimeCostAlone) {
    struct Case {
        const char* costs;  // offsets 26, 30, 34
        KdfCost expected;
    };
    // The second and third rows cross the modes: time 2 with the standard memory and parallelism
    // is still fast, and time 4 with the fast ones is still standard. Times 3 and 0, which no new
    // vault gets, fall to standard.
    const Case cases[] = {
        {"00000002 00000040 00000002", KdfCost::fast},
        {"00000002 00000200 00000004", KdfCost::fast},
        {"00000004 00000040 00000002", KdfCost::standard},
        {"00000004 00000200 00000004", KdfCost::standard},
        {"00000003 00000040 00000002", KdfCost::standard},
        {"00000000 00000000 00000000", KdfCost::standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.costs);
        Bytes header = build(some_salt(), false);
        const Bytes costs = hex(c.costs);
        std::copy(costs.begin(), costs.end(), header.begin() + 26);
        const VaultHeader parsed = VaultHeader::parse(header);
        EXPECT_EQ(parsed.kdf_cost(), c.expected);
        // The parsed costs are written back as read, not replaced by those of the chosen
        // derivation: a time cost of 3 stays 3 although it counts as standard.
        EXPECT_EQ(parsed.serialize(), header);
    }
    // A new header must lead back to the cost it was built for.
    EXPECT_EQ(VaultHeader::for_new_vault(some_salt(), KdfCost::fast).kdf_cost(), KdfCost::fast);
    EXPECT_EQ(VaultHeader::for_new_vault(some_salt(), KdfCost::standard).kdf_cost(),
              KdfCost::standard);
}

}  // namespace
}  // namespace dolbrix
