#include "core/crypto/crypto.h"

#include "core/crypto/argon2id.h"
#include "core/crypto/gcm_stream.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace dolbrix {
namespace {

std::atomic<std::uint64_t> g_derivations{0};

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw CryptoError("Random number generator failed");
    }
    return out;
}

}  // namespace

Bytes CryptoManager::generate_salt() {
    return random_bytes(SALT_SIZE);
}

Bytes CryptoManager::generate_nonce() {
    return random_bytes(NONCE_SIZE);
}

namespace {

// derive_key's checks and its password copy around either Argon2id build.
SecureBytes derive(std::string_view password, ByteView salt, KdfCost cost, bool reference) {
    if (salt.size() != CryptoManager::SALT_SIZE) {
        throw CryptoError("Salt must be " + std::to_string(CryptoManager::SALT_SIZE) + " bytes");
    }
    // libargon2 takes a 32-bit password length; a longer one must not be cut short silently.
    if (password.size() > ARGON2_MAX_PWD_LENGTH) {
        throw CryptoError(std::string("Key derivation failed: ") +
                          argon2_error_message(ARGON2_PWD_TOO_LONG));
    }
    // The password copy lives in a cleansing buffer: wiped on success and on failure alike.
    SecureBytes password_copy(password.begin(), password.end());
    Argon2idInput input;
    input.password = password_copy;
    input.salt = salt;
    input.costs = CryptoManager::costs_of(cost);
    input.tag_length = CryptoManager::ARGON2_HASH_LEN;
    try {
        // The vector build where the processor has AVX2 at least; libargon2 everywhere else.
        SecureBytes key = !reference && argon2_engine_available(Argon2Engine::avx2)
                              ? argon2id(input)
                              : argon2id_libargon2(input);
        secure_wipe(password_copy);
        return key;
    } catch (const std::bad_alloc&) {
        secure_wipe(password_copy);
        throw CryptoError(std::string("Key derivation failed: ") +
                          argon2_error_message(ARGON2_MEMORY_ALLOCATION_ERROR));
    } catch (...) {
        secure_wipe(password_copy);
        throw;
    }
}

}  // namespace

SecureBytes CryptoManager::derive_key(std::string_view password, ByteView salt,
                                      KdfCost cost) const {
    g_derivations.fetch_add(1, std::memory_order_relaxed);
    return derive(password, salt, cost, false);
}

SecureBytes derive_key_reference(std::string_view password, ByteView salt, KdfCost cost) {
    return derive(password, salt, cost, true);
}

// The one-shot forms are the streaming sealer and opener run over a single span, so that every
// byte the program seals or opens goes through one implementation.
std::pair<Bytes, Bytes> CryptoManager::encrypt(ByteView data, ByteView key, ByteView aad) const {
    GcmSealer sealer(key, aad);
    Bytes out(data.size() + TAG_SIZE);
    sealer.update(data.data(), out.data(), data.size());
    const Bytes tag = sealer.finish();
    std::copy(tag.begin(), tag.end(), out.begin() + static_cast<std::ptrdiff_t>(data.size()));
    return {sealer.nonce(), std::move(out)};
}

SecureBytes CryptoManager::decrypt(ByteView nonce, ByteView ciphertext, ByteView key,
                                   ByteView aad) const {
    // A ciphertext shorter than a tag is handed on whole as the "tag": the opener refuses it
    // after the key and nonce checks, in the order callers rely on.
    const std::size_t data_len = ciphertext.size() >= TAG_SIZE ? ciphertext.size() - TAG_SIZE : 0;
    const ByteView tag = ciphertext.size() >= TAG_SIZE ? ciphertext.last(TAG_SIZE) : ciphertext;
    // Opened in a cleansing buffer: on a tag mismatch its unauthenticated bytes are wiped.
    SecureBytes out(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(data_len));
    gcm_open_in_place(nonce, out, tag, key, aad);
    return out;
}

bool CryptoManager::verify_password(std::string_view password, ByteView salt,
                                    ByteView expected_key) const {
    try {
        const SecureBytes key = derive_key(password, salt, false);
        return key.size() == expected_key.size() &&
               CRYPTO_memcmp(key.data(), expected_key.data(), key.size()) == 0;
    } catch (const CryptoError&) {
        return false;
    }
}

std::uint64_t CryptoManager::derivations_started() noexcept {
    return g_derivations.load(std::memory_order_relaxed);
}

namespace {

Bytes pack(std::int64_t value, int width, std::uint64_t max) {
    if (value < 0 || static_cast<std::uint64_t>(value) > max) {
        throw std::out_of_range("Value " + std::to_string(value) + " does not fit in " +
                                std::to_string(width * 8) + " unsigned bits");
    }
    Bytes out(static_cast<std::size_t>(width));
    auto v = static_cast<std::uint64_t>(value);
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

std::uint32_t unpack(ByteView data, std::size_t width) {
    if (data.size() != width) {
        throw std::invalid_argument("Expected " + std::to_string(width) + " bytes, got " +
                                    std::to_string(data.size()));
    }
    std::uint32_t v = 0;
    for (std::uint8_t b : data) {
        v = (v << 8) | b;
    }
    return v;
}

}  // namespace

Bytes pack_uint16(std::int64_t value) {
    return pack(value, 2, std::numeric_limits<std::uint16_t>::max());
}

Bytes pack_uint32(std::int64_t value) {
    return pack(value, 4, std::numeric_limits<std::uint32_t>::max());
}

std::uint16_t unpack_uint16(ByteView data) {
    return static_cast<std::uint16_t>(unpack(data, 2));
}

std::uint32_t unpack_uint32(ByteView data) {
    return unpack(data, 4);
}

}  // namespace dolbrix
