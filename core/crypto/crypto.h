#pragma once
// The vault's key derivation (Argon2id) and its one-shot AES-256-GCM sealing and opening. A
// CryptoManager holds no key, password or other secret between calls: the caller owns every key
// it is handed. The streaming cipher of large payloads and the piece tags (gcm_stream.h), the
// Argon2id fill and BLAKE2b live beside it in this folder. Elsewhere only the random key of the
// index's name table (core/keyed_hash.cpp) and the window's check that OpenSSL works at start
// touch OpenSSL.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/evp.h>

#include "core/error.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// A bad argument length or a failed key derivation.
class CryptoError : public Error {
  public:
    explicit CryptoError(const std::string& message) : Error(ErrorKind::crypto, message) {}
    explicit CryptoError(const char* message) : Error(ErrorKind::crypto, message) {}
};

// GCM authentication failed: wrong key, or any changed byte in nonce, data, tag or aad.
// Deliberately not a CryptoError, and its message is empty.
class TagMismatch : public Error {
  public:
    TagMismatch() : Error(ErrorKind::tag_mismatch, "") {}
};

// The two Argon2id cost sets a vault can be made with: standard for every vault a user makes,
// fast for tests and tools that need many derivations.
enum class KdfCost { standard, fast };

struct Argon2Costs {
    std::uint32_t time_cost;
    std::uint32_t memory_kib;
    std::uint32_t parallelism;
};

// A key as derived for one vault, with the salt and costs it was derived from: it stands for the
// password only where a header asks for exactly that derivation. Kept while a vault is open so
// that saving needs no second derivation; the key is wiped when this goes.
struct DerivedKey {
    Bytes salt;
    KdfCost cost = KdfCost::standard;
    SecureBytes key;

    bool belongs_to(ByteView other_salt, KdfCost other_cost) const noexcept {
        return cost == other_cost && salt.size() == other_salt.size() &&
               std::equal(salt.begin(), salt.end(), other_salt.begin());
    }
};

class CryptoManager {
  public:
    static constexpr int ARGON2_TIME_COST = 4;
    static constexpr int ARGON2_MEMORY_COST = 524288;  // KiB
    static constexpr int ARGON2_PARALLELISM = 4;
    static constexpr int ARGON2_HASH_LEN = 32;
    static constexpr int SALT_SIZE = 16;
    static constexpr int NONCE_SIZE = 12;
    static constexpr int KEY_SIZE = 32;
    static constexpr int TAG_SIZE = 16;

    static constexpr Argon2Costs costs_of(KdfCost cost) {
        return cost == KdfCost::fast
                   ? Argon2Costs{2, 65536, 2}
                   : Argon2Costs{ARGON2_TIME_COST, ARGON2_MEMORY_COST, ARGON2_PARALLELISM};
    }

    CryptoManager() = default;

    static Bytes generate_salt();
    static Bytes generate_nonce();

    SecureBytes derive_key(std::string_view password, ByteView salt, bool fast_mode = false) const {
        return derive_key(password, salt, fast_mode ? KdfCost::fast : KdfCost::standard);
    }
    SecureBytes derive_key(std::string_view password, ByteView salt, KdfCost cost) const;

    // Returns (nonce, ciphertext-with-tag).
    std::pair<Bytes, Bytes> encrypt(ByteView data, ByteView key, ByteView aad = {}) const;
    SecureBytes decrypt(ByteView nonce, ByteView ciphertext, ByteView key, ByteView aad = {}) const;

    bool verify_password(std::string_view password, ByteView salt, ByteView expected_key) const;

    // How many key derivations this process has started, for tests that check a derivation is
    // not repeated.
    static std::uint64_t derivations_started() noexcept;
};

// CryptoManager::derive_key computed by libargon2 whatever the processor has, with the same
// checks and messages: the yardstick for the vector build in tests and benchmarks.
SecureBytes derive_key_reference(std::string_view password, ByteView salt,
                                 KdfCost cost = KdfCost::standard);

// Fixed-width unsigned big-endian coders. Out-of-range values throw std::out_of_range; a
// wrong input width throws std::invalid_argument. Neither is a CryptoError.
Bytes pack_uint16(std::int64_t value);
Bytes pack_uint32(std::int64_t value);
std::uint16_t unpack_uint16(ByteView data);
std::uint32_t unpack_uint32(ByteView data);

}  // namespace dolbrix
