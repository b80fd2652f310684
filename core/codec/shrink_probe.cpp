#include "core/codec/shrink_probe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace dolbrix::codec {
namespace {

// The stretch whose byte counts are taken together: about what one of zlib's blocks holds at
// the default memory level (16 Ki symbols), so that a skew confined to one stretch shows in it.
// A whole number of cycles (below).
constexpr std::size_t kStretch = std::size_t{12} << 10;
// How far back deflate refers.
constexpr std::uint32_t kWindow = std::uint32_t{32} << 10;
// Every kRememberEvery-th place's four bytes are remembered, and those of every kLookEvery-th
// place looked up among them. The two share no factor, so in every kCycle places in a row one
// place is both: a repeat of kCycle + 3 bytes or more is seen wherever and however far back
// (within the window) its first copy lies. A place found stands for the kCycle bytes around it,
// which counts a repeat of one copy in full and one of several copies more than once.
constexpr std::size_t kRememberEvery = 3;
constexpr std::size_t kLookEvery = 8;
constexpr std::size_t kCycle = kRememberEvery * kLookEvery;
static_assert(kStretch % kCycle == 0 && kCycle % 4 == 0);
// The places remembered (place + 1, 0 for none), by a hash of their four bytes: 8 Ki slots for
// the 11 Ki places a window remembers keep most of them, and the table (32 KiB) stays in the
// first-level cache.
constexpr unsigned kSlotBits = 13;

std::size_t slot_of(std::uint32_t bytes) noexcept {
    return (bytes * 0x9E3779B1U) >> (32 - kSlotBits);
}

std::uint32_t load32(const std::uint8_t* p) noexcept {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The share of a byte's 8 bits that codes fitted to these byte counts (of `n` bytes) could save:
// what the entropy leaves unused. The entropy of a sample taken at face value comes out low,
// which would make noise look compressible; the Miller-Madow term corrects that.
double skew_share(const std::array<std::uint32_t, 256>& counts, std::size_t n) {
    double sum = 0;
    std::size_t seen = 0;
    for (const std::uint32_t c : counts) {
        if (c != 0) {
            sum += c * std::log2(static_cast<double>(c));
            ++seen;
        }
    }
    const double total = static_cast<double>(n);
    const double bits = std::log2(total) - sum / total +
                        static_cast<double>(seen - 1) / (2 * total * std::numbers::ln2);
    return std::clamp((8 - bits) / 8, 0.0, 1.0);
}

// One stretch [from, to) of the data p[0, n), `from` a whole number of cycles in: every byte
// counted (counting every second one would miss the skew of 16-bit samples, whose high bytes
// alone are skewed), and each kLookEvery-th place looked up, then each kRememberEvery-th
// remembered, among those whose four bytes lie in the data. Gives what codes fitted to the
// counts, and references to the repeats found, could save on it, in bytes.
double stretch_saving(const std::uint8_t* p, std::size_t from, std::size_t to, std::size_t n,
                      std::uint32_t* slots) noexcept {
    // Four tables, so that a run of one byte value does not wait on its own count each time.
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t found = 0;
    const auto visit = [&](std::size_t i, std::uint32_t bytes, bool look, bool remember) {
        std::uint32_t& slot = slots[slot_of(bytes)];
        if (look) {
            const std::uint32_t seen = slot;
            const std::uint32_t back = seen - static_cast<std::uint32_t>(seen != 0);
            found += static_cast<std::size_t>(
                (seen != 0) & (static_cast<std::uint32_t>(i) + 1 - seen <= kWindow) &
                (load32(p + back) == bytes));
        }
        if (remember) {
            slot = static_cast<std::uint32_t>(i) + 1;
        }
    };
    const std::size_t stop = n < 4 ? 0 : std::min(to, n - 3);  // the places with four bytes
    std::size_t i = from;
    for (; i + kCycle <= stop; i += kCycle) {
        // Whole cycles, unrolled (the pragmas' counts are kCycle / 4 and kCycle), the data read
        // once: its bytes counted from the words that the places looking up read, and which
        // places look and which remember known for each.
        std::array<std::uint32_t, kCycle / 4> words{};
#pragma GCC unroll 6
        for (std::size_t w = 0; w < words.size(); ++w) {
            words[w] = load32(p + i + 4 * w);
            for (std::size_t k = 0; k < 4; ++k) {
                ++part[k][(words[w] >> (8 * k)) & 0xFF];
            }
        }
#pragma GCC unroll 24
        for (std::size_t k = 0; k < kCycle; ++k) {
            const bool look = k % kLookEvery == 0;
            const bool remember = k % kRememberEvery == 0;
            if (look || remember) {
                visit(i + k, k % 4 == 0 ? words[k / 4] : load32(p + i + k), look, remember);
            }
        }
    }
    for (; i < to; ++i) {
        ++part[0][p[i]];
        if (i < stop) {
            visit(i, load32(p + i), (i - from) % kLookEvery == 0, (i - from) % kRememberEvery == 0);
        }
    }
    for (std::size_t b = 0; b < 256; ++b) {
        part[0][b] += part[1][b] + part[2][b] + part[3][b];
    }
    const double size = static_cast<double>(to - from);
    const double saving =
        skew_share(part[0], to - from) * size + static_cast<double>(kCycle * found);
    return std::min(size, saving);
}

}  // namespace

std::size_t likely_saving(ByteView data, std::size_t enough) {
    // Where each hash of four bytes was last seen tells a little about the bytes: cleansing memory.
    std::vector<std::uint32_t, SecureAllocator<std::uint32_t>> slots(std::size_t{1} << kSlotBits);
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    double saved = 0;
    for (std::size_t from = 0; from < n && saved < static_cast<double>(enough); from += kStretch) {
        saved += stretch_saving(p, from, std::min(n, from + kStretch), n, slots.data());
    }
    return static_cast<std::size_t>(std::min(saved, static_cast<double>(SIZE_MAX / 2)));
}

bool worth_deflating(ByteView data) {
    if (data.size() < SHRINK_PROBE_MIN) {
        return true;
    }
    const std::size_t needed = data.size() / SHRINK_MARGIN_DIVISOR;
    return likely_saving(data, needed) >= needed;
}

}  // namespace dolbrix::codec
