#include "core/crypto/crypto.h"

#include "core/crypto/gcm_stream.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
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

SecureBytes CryptoManager::derive_key(std::string_view password, ByteView salt,
                                      KdfCost cost) const {
    if (salt.size() != SALT_SIZE) {
        throw CryptoError("Salt must be " + std::to_string(SALT_SIZE) + " bytes");
    }
    const Argon2Costs costs = costs_of(cost);
    g_derivations.fetch_add(1, std::memory_order_relaxed);

    // libargon2 takes a 32-bit password length; a longer one must not be cut short silently.
    if (password.size() > ARGON2_MAX_PWD_LENGTH) {
        throw CryptoError(std::string("Key derivation failed: ") +
                          argon2_error_message(ARGON2_PWD_TOO_LONG));
    }
    // The password copy lives in a cleansing buffer: wiped on success and on failure alike.
    SecureBytes password_copy(password.begin(), password.end());
    SecureBytes key(ARGON2_HASH_LEN);
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<std::uint32_t>(key.size());
    ctx.pwd = password_copy.empty() ? nullptr : password_copy.data();
    ctx.pwdlen = static_cast<std::uint32_t>(password_copy.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = costs.time_cost;
    ctx.m_cost = costs.memory_kib;
    ctx.lanes = costs.parallelism;
    ctx.threads = costs.parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Its memory in huge pages: half a GiB of fresh small pages costs a fault each. The library
    // wipes the memory before handing it back.
    ctx.allocate_cbk = [](std::uint8_t** memory, std::size_t bytes) -> int {
        try {
            *memory = static_cast<std::uint8_t*>(allocate_large_block(bytes));
            return ARGON2_OK;
        } catch (const std::bad_alloc&) {
            return ARGON2_MEMORY_ALLOCATION_ERROR;
        }
    };
    ctx.free_cbk = [](std::uint8_t* memory, std::size_t bytes) {
        release_large_block(memory, bytes);
    };

    const int rc = argon2id_ctx(&ctx);
    secure_wipe(password_copy);
    if (rc != ARGON2_OK) {
        throw CryptoError(std::string("Key derivation failed: ") + argon2_error_message(rc));
    }
    return key;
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
