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
constexpr std::size_t kStretch = std::size_t{16} << 10;
// How far back deflate refers.
constexpr std::uint32_t kWindow = std::uint32_t{32} << 10;
// Every place's four bytes are remembered, and those of every kStride-th place looked up among
// them, so that a repeat of kStride + 3 bytes or more is always seen, at any distance within the
// window; each place found counts for kStride bytes.
constexpr std::size_t kStride = 4;
// The places remembered, by a hash of their four bytes, enough for the window: each slot holds
// the bytes in its low half and the place in its high half.
constexpr unsigned kSlotBits = 15;

std::size_t slot_of(std::uint32_t bytes) noexcept {
    return (bytes * 0x9E3779B1U) >> (32 - kSlotBits);
}

std::uint32_t load32(const std::uint8_t* p) noexcept {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// What codes fitted to one stretch's byte counts could save on it, in bytes: its length times
// the share of a byte's 8 bits its entropy leaves unused. The entropy of a short sample taken at
// face value comes out low, which would make noise look compressible; the Miller-Madow term
// corrects that.
double skew_saving(const std::array<std::uint32_t, 256>& counts, std::size_t n) {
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
    return std::max(0.0, (8 - bits) / 8 * total);
}

std::array<std::uint32_t, 256> counts_of(const std::uint8_t* p, std::size_t n) {
    // Four tables, so that a run of one byte value does not wait on its own count each time.
    std::array<std::array<std::uint32_t, 256>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][p[i]];
        ++part[1][p[i + 1]];
        ++part[2][p[i + 2]];
        ++part[3][p[i + 3]];
    }
    for (; i < n; ++i) {
        ++part[0][p[i]];
    }
    for (std::size_t b = 0; b < 256; ++b) {
        part[0][b] += part[1][b] + part[2][b] + part[3][b];
    }
    return part[0];
}

}  // namespace

std::size_t likely_saving(ByteView data, std::size_t enough) {
    // The slots hold four bytes of the data at each place: cleansing memory.
    std::vector<std::uint64_t, SecureAllocator<std::uint64_t>> slots(std::size_t{1} << kSlotBits);
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    const std::size_t last_place = n < 4 ? 0 : n - 3;
    double saved = 0;
    for (std::size_t from = 0; from < n && saved < static_cast<double>(enough); from += kStretch) {
        const std::size_t to = std::min(n, from + kStretch);
        std::size_t repeated = 0;
        const std::size_t stop = std::min(to, last_place);
        for (std::size_t i = from; i < stop; i += kStride) {
            const std::uint32_t bytes = load32(p + i);
            const std::uint64_t seen = slots[slot_of(bytes)];
            const auto seen_at = static_cast<std::uint32_t>(seen >> 32);
            repeated += static_cast<std::size_t>(
                (static_cast<std::uint32_t>(seen) == bytes) &
                (static_cast<std::uint32_t>(i) - seen_at <= kWindow) & (seen != 0));
            for (std::size_t j = i; j < std::min(i + kStride, stop); ++j) {
                const std::uint32_t here = load32(p + j);
                slots[slot_of(here)] = (std::uint64_t{static_cast<std::uint32_t>(j)} << 32) | here;
            }
        }
        repeated *= kStride;
        const double skew = skew_saving(counts_of(p + from, to - from), to - from);
        saved += std::min(static_cast<double>(to - from), skew + static_cast<double>(repeated));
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
