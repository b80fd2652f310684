#pragma once
// The primitives a format-2 reader needs, on OpenSSL, libargon2 and zlib: the password's slot
// key, AES-256-GCM opening, HMAC-SHA256 key derivation and the exact inflate of a frame's body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace reader2 {

using Bytes = std::vector<unsigned char>;

// Bytes that are wiped when they go: keys and decrypted data.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::size_t size) : bytes_(size) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const unsigned char> view() const { return bytes_; }
    void resize(std::size_t size);

  private:
    void wipe();
    std::vector<unsigned char> bytes_;
};

// Raw Argon2id (version 0x13) of the password with the 16-byte salt, 32 bytes out. The costs
// follow the time cost field alone: fast (t 2, 64 MiB, 2 lanes) when it is 2, standard (t 4,
// 512 MiB, 4 lanes) otherwise, so that a hostile field cannot ask for more.
Secret derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                           std::uint32_t time_cost_field);

// HMAC-SHA256 with `key` over the ASCII label.
Secret derive_subkey(const Secret& key, std::string_view label);

// AES-256-GCM decryption; nullopt when the tag does not authenticate.
std::optional<Secret> gcm_open(const Secret& key, std::span<const unsigned char> nonce,
                               std::span<const unsigned char> ciphertext,
                               std::span<const unsigned char> tag,
                               std::span<const unsigned char> aad);

// Inflates `body` followed by an empty final block (03 00) as raw deflate; nullopt unless the
// stream uses all of those bytes and inflates to exactly `expected` bytes.
std::optional<Secret> inflate_exact(std::span<const unsigned char> body, std::uint64_t expected);

}  // namespace reader2
