// The pass that tells, before deflating, whether deflating is worth it: noise is stored as it is,
// and anything deflate shrinks by more than the margin (a skew of byte values, runs, repeats
// within the window, wherever in the piece they lie) is still deflated. Each case is also held to
// what zlib itself makes of it at the default level, so that the table cannot drift from the truth.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/codec/shrink_probe.h"
#include "support/piece_content.h"
#include "support/raw_deflate.h"

namespace dolbrix::codec {
namespace {

using testing::random_bytes;
using testing::text_bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// What zlib saves on `data` as a piece (negative when it grows).
long deflate_saving(ByteView data) {
    return static_cast<long>(data.size()) - static_cast<long>(testing::raw_deflated_size(data));
}

SecureBytes with_stretch(SecureBytes base, std::size_t at, const SecureBytes& stretch) {
    std::memcpy(base.data() + at, stretch.data(), stretch.size());
    return base;
}

SecureBytes repeated(const SecureBytes& unit, std::size_t size) {
    SecureBytes out;
    while (out.size() < size) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    out.resize(size);
    return out;
}

SecureBytes joined(const SecureBytes& a, const SecureBytes& b) {
    SecureBytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

struct Case {
    const char* name;
    std::function<SecureBytes()> make;
    bool deflate;
};

TEST(ShrinkProbe, StoresNoiseAndDeflatesAllThatShrinks) {
    const SecureBytes zeros_64k(64 << 10, 0);
    const Case cases[] = {
        {"random", [] { return random_bytes(kMiB, 1); }, false},
        {"random, the least that is probed", [] { return random_bytes(SHRINK_PROBE_MIN, 2); },
         false},
        {"random, an odd length", [] { return random_bytes(kMiB / 3 + 5, 3); }, false},
        {"zeros", [] { return SecureBytes(kMiB, 0); }, true},
        {"text", [] { return text_bytes(kMiB, 4); }, true},
        {"random, then zeros", [&] { return joined(random_bytes(kMiB / 2, 5), zeros_64k); }, true},
        {"zeros, then random", [&] { return joined(zeros_64k, random_bytes(kMiB, 6)); }, true},
        {"random, then text",
         [] { return joined(random_bytes(kMiB / 2, 7), text_bytes(kMiB / 2, 8)); }, true},
        // Short stretches away from the start, the middle and the end, where samples would miss
        // them.
        {"random with 64 KiB of zeros inside",
         [&] { return with_stretch(random_bytes(kMiB, 9), 300001, zeros_64k); }, true},
        {"random with 24 KiB of text inside",
         [] { return with_stretch(random_bytes(kMiB, 10), 700003, text_bytes(24 << 10, 11)); },
         true},
        // No skew of byte values at all: only matches within the window shrink these.
        {"noise repeated every 20000 bytes", [] { return repeated(random_bytes(20000, 12), kMiB); },
         true},
        {"noise repeated every 4 KiB", [] { return repeated(random_bytes(4096, 13), kMiB); }, true},
        {"an 8-byte header every 256 bytes of noise",
         [] {
             SecureBytes out = random_bytes(kMiB, 14);
             for (std::size_t at = 0; at + 8 <= out.size(); at += 256) {
                 std::memcpy(out.data() + at, "REC:0042", 8);
             }
             return out;
         },
         true},
        {"7-bit noise",
         [] {
             SecureBytes out = random_bytes(kMiB, 15);
             for (auto& b : out) {
                 b &= 0x7F;
             }
             return out;
         },
         true},
        // Little-endian 16-bit samples of a quiet signal: noise in the low bytes, a skew in the
        // high ones only.
        {"16-bit samples of a quiet signal",
         [] {
             SecureBytes out = random_bytes(kMiB, 18);
             for (std::size_t at = 1; at < out.size(); at += 2) {
                 out[at] = (out[at] & 1) != 0 ? 0x00 : 0xFF;
             }
             return out;
         },
         true},
        // Repeats further apart than deflate looks back are no use to it.
        {"noise repeated every 40000 bytes", [] { return repeated(random_bytes(40000, 16), kMiB); },
         false},
        {"noise with a zero every 64 bytes",
         [] {
             SecureBytes out = random_bytes(kMiB, 17);
             for (std::size_t at = 0; at < out.size(); at += 64) {
                 out[at] = 0;
             }
             return out;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecureBytes data = c.make();
        ASSERT_GE(data.size(), SHRINK_PROBE_MIN);
        const long margin = static_cast<long>(data.size() / SHRINK_MARGIN_DIVISOR);
        const long saving = deflate_saving(data);
        EXPECT_EQ(worth_deflating(data), c.deflate) << "deflate saves " << saving;
        // The case means what it says: deflate saves the margin or more exactly where it is to
        // run.
        if (c.deflate) {
            EXPECT_GE(saving, margin);
        } else {
            EXPECT_LT(saving, margin);
        }
    }
}

TEST(ShrinkProbe, DataTooShortToProbeIsAlwaysDeflated) {
    EXPECT_TRUE(worth_deflating({}));
    EXPECT_TRUE(worth_deflating(random_bytes(1, 1)));
    EXPECT_TRUE(worth_deflating(random_bytes(100, 2)));
    EXPECT_TRUE(worth_deflating(random_bytes(SHRINK_PROBE_MIN - 1, 3)));
    EXPECT_FALSE(worth_deflating(random_bytes(SHRINK_PROBE_MIN, 3)));
}

TEST(ShrinkProbe, EstimateTracksWhatDeflateSaves) {
    // Tiny and short inputs give an estimate too, whatever worth_deflating makes of them.
    EXPECT_EQ(likely_saving({}), 0U);
    EXPECT_LE(likely_saving(random_bytes(3, 1)), 3U);
    EXPECT_LT(likely_saving(random_bytes(kMiB, 2)), kMiB / 1000);
    EXPECT_EQ(likely_saving(SecureBytes(kMiB, 0)), kMiB);
    // Half of it noise, half runs: about half is saved.
    const SecureBytes half = joined(random_bytes(kMiB / 2, 3), SecureBytes(kMiB / 2, 7));
    EXPECT_NEAR(static_cast<double>(likely_saving(half)), kMiB / 2.0, kMiB / 100.0);
}

TEST(ShrinkProbe, CountingStopsOnceEnoughIsSaved) {
    const SecureBytes zeros(kMiB, 0);
    const std::size_t some = likely_saving(zeros, 1000);
    EXPECT_GE(some, 1000U);
    EXPECT_LT(some, kMiB / 2);
    // Noise never reaches it, so the whole of it is counted.
    const SecureBytes noise = random_bytes(kMiB, 4);
    EXPECT_EQ(likely_saving(noise, kMiB), likely_saving(noise));
}

}  // namespace
}  // namespace dolbrix::codec
