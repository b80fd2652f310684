/*
 * Hashes a string to 64 bits by mixing it, eight bytes at a time, into four words seeded from the
 * key, then folding them together. The process key is drawn on first use and shared by later
 * callers.
 */
#include "core/keyed_hash.h"

#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

namespace dolbrix {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept {
    // b must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined.
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() noexcept {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) noexcept {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Shifting by value makes the result independent of the host's byte order: bytes 01 02
        // give 0x0201.
        out |= std::uint64_t{p[i]} << (8 * i);
    }
    return out;
}

}  // namespace

std::uint64_t siphash24(const SipKey& key, std::string_view data) noexcept {
    State s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
            key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s.absorb(load_le(p + i, 8));
    }
    // Runs even for empty data. At most seven bytes remain, so they stay clear of the length in
    // the top byte: 10 bytes leave two, with 10 on top.
    s.absorb(load_le(p + i, n - i) | (std::uint64_t{n & 0xff} << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const SipKey& process_hash_key() {
    static const SipKey key = [] {
        unsigned char bytes[16];
        // A throw leaves the static unset, so the next call tries again.
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            throw std::runtime_error("Random number generator failed");
        }
        SipKey k{};
        std::memcpy(k.data(), bytes, sizeof bytes);
        return k;
    }();
    return key;
}

}  // namespace dolbrix
