// Lengths read before the tag is checked. A vault sealed with the right key (or one whose
// plaintext bits an attacker flipped, caught only by the tag at the end) may claim an index or a
// blob of gigabytes; opening it must cost about what the file holds, not what it claims. Each
// open runs in a child process whose peak resident memory is compared with its size at the start;
// the budget covers the key derivation (64 MiB in fast mode) and the buffers of an ordinary open.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/format/container.h"
#include "support/child_memory.h"
#include "support/container_access.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

using testing::ImageSealer;
using testing::make_payload;
using testing::TempDir;
using testing::write_bytes;

constexpr const char* kPw = "forged lengths";
// Incompressible bytes behind the claim: enough that the claims below stay within what a raw
// deflate stream of this length could decompress to, so only the data's arrival can stop them.
constexpr std::size_t kFill = std::size_t{12} << 20;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's redzones and quarantine add about a quarter to every live block; a buffer
// sized by a claimed 4 or 8 GiB still stands out by far.
constexpr long kAllowedGrowthKiB = 128 * 1024;
#else
constexpr long kAllowedGrowthKiB = 64 * 1024;
#endif

enum class Outcome { loaded, tag_mismatch, format_error, other_error, child_failed };

const char* name_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::loaded:
            return "loaded";
        case Outcome::tag_mismatch:
            return "tag mismatch";
        case Outcome::format_error:
            return "format error";
        case Outcome::other_error:
            return "other error";
        case Outcome::child_failed:
            break;
    }
    return "child failed";
}

// Opens and loads `vault` in a child process.
testing::ChildRun<Outcome> load_in_child(const std::filesystem::path& vault) {
    return testing::run_in_child<Outcome>([&](Outcome& outcome) {
        try {
            VaultContainer c(vault);
            c.open(OpenMode::read_only);
            (void)dolbrix::testing::load_bytes(c, kPw);
            outcome = Outcome::loaded;
        } catch (const TagMismatch&) {
            outcome = Outcome::tag_mismatch;
        } catch (const ContainerError&) {
            outcome = Outcome::format_error;
        } catch (...) {
            outcome = Outcome::other_error;
        }
    });
}

std::string random_fill(std::size_t size) {
    std::mt19937_64 rng(16);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

TEST(ForgedLengths, ClaimsBeyondTheDataCostNoMoreThanTheData) {
    const ImageSealer sealer(kPw);
    const std::string fill = random_fill(kFill);
    const std::string eight_gib_file =
        R"({"files":{"big":{"offset":0,"size":8589934592}},"timestamp":1})";
    struct Case {
        const char* name;
        Bytes payload;
        bool flip_tag;  // the attacker's bits: the plaintext is read, then the tag says no
        Outcome expected;
    };
    const Case cases[] = {
        {"index length near 4 GiB", make_payload("", fill, 0xFFFFFFF0u), false,
         Outcome::format_error},
        {"index length near 4 GiB, tag wrong", make_payload("", fill, 0xFFFFFFF0u), true,
         Outcome::tag_mismatch},
        {"file of 8 GiB, tag wrong", make_payload(eight_gib_file, fill), true,
         Outcome::tag_mismatch},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto vault = dir / "forged.vault";
        {
            Bytes image = sealer.seal_payload(c.payload);
            if (c.flip_tag) {
                image.back() ^= 0x01;
            }
            write_bytes(vault, image);
        }
        const auto m = load_in_child(vault);
        const Outcome outcome = m.reported ? m.report : Outcome::child_failed;
        EXPECT_EQ(name_of(outcome), std::string(name_of(c.expected)));
        const long vault_kib = static_cast<long>(std::filesystem::file_size(vault) / 1024);
        EXPECT_GE(m.growth_kib, 0);
        EXPECT_LT(m.growth_kib, vault_kib + kAllowedGrowthKiB) << "vault KiB: " << vault_kib;
    }
}

}  // namespace
}  // namespace dolbrix
