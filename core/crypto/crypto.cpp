#include "core/crypto/crypto.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

namespace dolbrix {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw CryptoError("Random number generator failed");
    }
    return out;
}

// OpenSSL's one-shot update takes an int length; larger inputs go through in pieces.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

CipherCtx new_context() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        throw CryptoError("Cipher context allocation failed");
    }
    return ctx;
}

[[noreturn]] void cipher_failure(const char* step) {
    throw CryptoError(std::string("AES-GCM failed: ") + step);
}

}  // namespace

CryptoManager::CryptoManager() : backend(EVP_aes_256_gcm()) {}

Bytes CryptoManager::generate_salt() {
    return random_bytes(SALT_SIZE);
}

Bytes CryptoManager::generate_nonce() {
    return random_bytes(NONCE_SIZE);
}

SecureBytes CryptoManager::derive_key(std::string_view password, ByteView salt,
                                      bool fast_mode) const {
    if (salt.size() != SALT_SIZE) {
        throw CryptoError("Salt must be " + std::to_string(SALT_SIZE) + " bytes");
    }
    const std::uint32_t time_cost = fast_mode ? 2 : ARGON2_TIME_COST;
    const std::uint32_t memory_cost = fast_mode ? 65536 : ARGON2_MEMORY_COST;
    const std::uint32_t parallelism = fast_mode ? 2 : ARGON2_PARALLELISM;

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
    ctx.t_cost = time_cost;
    ctx.m_cost = memory_cost;
    ctx.lanes = parallelism;
    ctx.threads = parallelism;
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

std::pair<Bytes, Bytes> CryptoManager::encrypt(ByteView data, ByteView key, ByteView aad) const {
    if (key.size() != KEY_SIZE) {
        throw CryptoError("Key must be " + std::to_string(KEY_SIZE) + " bytes");
    }
    Bytes nonce = generate_nonce();
    CipherCtx ctx = new_context();
    if (EVP_EncryptInit_ex(ctx.get(), backend, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        cipher_failure("init");
    }
    int len = 0;
    for (std::size_t pos = 0; pos < aad.size(); pos += kMaxChunk) {
        const int n = static_cast<int>(std::min(kMaxChunk, aad.size() - pos));
        if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data() + pos, n) != 1) {
            cipher_failure("aad");
        }
    }
    Bytes out(data.size() + TAG_SIZE);
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += kMaxChunk) {
        const int n = static_cast<int>(std::min(kMaxChunk, data.size() - pos));
        if (EVP_EncryptUpdate(ctx.get(), out.data() + written, &len, data.data() + pos, n) != 1) {
            cipher_failure("update");
        }
        written += static_cast<std::size_t>(len);
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        cipher_failure("final");
    }
    written += static_cast<std::size_t>(len);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, out.data() + written) != 1) {
        cipher_failure("tag");
    }
    out.resize(written + TAG_SIZE);
    return {std::move(nonce), std::move(out)};
}

SecureBytes CryptoManager::decrypt(ByteView nonce, ByteView ciphertext, ByteView key,
                                   ByteView aad) const {
    if (key.size() != KEY_SIZE) {
        throw CryptoError("Key must be " + std::to_string(KEY_SIZE) + " bytes");
    }
    if (nonce.size() != NONCE_SIZE) {
        throw CryptoError("Nonce must be " + std::to_string(NONCE_SIZE) + " bytes");
    }
    if (ciphertext.size() < TAG_SIZE) {
        throw CryptoError("Ciphertext too short for auth tag");
    }
    const std::size_t data_len = ciphertext.size() - TAG_SIZE;
    Bytes tag(ciphertext.begin() + static_cast<std::ptrdiff_t>(data_len), ciphertext.end());

    CipherCtx ctx = new_context();
    if (EVP_DecryptInit_ex(ctx.get(), backend, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1) {
        cipher_failure("init");
    }
    int len = 0;
    for (std::size_t pos = 0; pos < aad.size(); pos += kMaxChunk) {
        const int n = static_cast<int>(std::min(kMaxChunk, aad.size() - pos));
        if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data() + pos, n) != 1) {
            cipher_failure("aad");
        }
    }
    SecureBytes out(data_len + TAG_SIZE);  // room for a final block, never used by GCM
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < data_len; pos += kMaxChunk) {
        const int n = static_cast<int>(std::min(kMaxChunk, data_len - pos));
        if (EVP_DecryptUpdate(ctx.get(), out.data() + written, &len, ciphertext.data() + pos, n) !=
            1) {
            cipher_failure("update");
        }
        written += static_cast<std::size_t>(len);
    }
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        // Never hand out unauthenticated plaintext: the buffer is cleansed when it goes.
        throw TagMismatch();
    }
    written += static_cast<std::size_t>(len);
    out.resize(written);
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
