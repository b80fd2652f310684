#pragma once
// The unsigned big-endian integers of a format-2 vault, written into and read from a place in a
// buffer without allocating (the one-shot coders in core/crypto return a new buffer each time).

#include <cstddef>
#include <cstdint>

namespace dolbrix::v2 {

// Writes the low `width` bytes of `value` at `out`, most significant first.
inline void put_be(std::uint8_t* out, std::uint64_t value, std::size_t width) noexcept {
    for (std::size_t i = width; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// Reads `width` (at most 8) bytes at `in`, most significant first.
inline std::uint64_t get_be(const std::uint8_t* in, std::size_t width) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

inline void put_u32(std::uint8_t* out, std::uint32_t value) noexcept {
    put_be(out, value, 4);
}
inline void put_u64(std::uint8_t* out, std::uint64_t value) noexcept {
    put_be(out, value, 8);
}
inline std::uint32_t get_u32(const std::uint8_t* in) noexcept {
    return static_cast<std::uint32_t>(get_be(in, 4));
}
inline std::uint64_t get_u64(const std::uint8_t* in) noexcept {
    return get_be(in, 8);
}

}  // namespace dolbrix::v2
