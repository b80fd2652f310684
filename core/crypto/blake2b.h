#pragma once
// BLAKE2b (RFC 7693), unkeyed, with any output length from 1 to 64 bytes, and the
// variable-length hash built on it that Argon2id uses for its first blocks and its tag.
// Plain scalar code: it hashes a few hundred bytes per key derivation.

#include <cstddef>
#include <cstdint>
#include <span>

namespace dolbrix {

class Blake2b {
  public:
    static constexpr std::size_t BLOCK_SIZE = 128;
    static constexpr std::size_t MAX_OUTPUT = 64;

    // Asserts 1 <= output_length <= MAX_OUTPUT.
    explicit Blake2b(std::size_t output_length);
    // The state may hold secret-derived words: wiped however the object goes.
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void update(std::span<const std::uint8_t> data);
    // Little-endian 32-bit length prefix, as Argon2id frames every variable-length input.
    void update_le32(std::uint32_t value);
    // Writes output_length bytes; the object must not be used afterwards.
    void finish(std::uint8_t* out);

  private:
    void compress(const std::uint8_t* block, bool last);

    std::uint64_t h_[8];
    std::uint64_t counter_[2] = {0, 0};
    std::uint8_t buffer_[BLOCK_SIZE];
    std::size_t buffered_ = 0;
    std::size_t output_length_;
};

// H' of Argon2 (RFC 9106, 3.3): out.size() bytes from `input`, for any length >= 1.
void blake2b_long(std::span<std::uint8_t> out, std::span<const std::uint8_t> input);

}  // namespace dolbrix
