/*
 * Runs AES-256-GCM through OpenSSL's EVP interface, one message at a time per context:
 * constructing a sealer or opener feeds in key, nonce and associated data, update calls then move
 * the data in stream order, and finish ends the message by producing or checking the tag. Range
 * decryption instead rebuilds the counter block for an offset and runs plain counter mode, so it
 * needs no earlier state and checks no tag. Piece tags pass their data as associated data only,
 * under one process-wide key, with a shared nonce counter and a context per thread.
 */
#include "core/crypto/gcm_stream.h"

#include "core/call_size.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace dolbrix {
namespace {

[[noreturn]] void cipher_failure(const char* step) {
    throw CryptoError(std::string("AES-GCM failed: ") + step);
}

void check_key(ByteView key) {
    if (key.size() != CryptoManager::KEY_SIZE) {
        throw CryptoError("Key must be " + std::to_string(CryptoManager::KEY_SIZE) + " bytes");
    }
}

// Hands `aad` to the context as associated data, in parts each call can take.
bool take_aad(EVP_CIPHER_CTX* ctx, ByteView aad) {
    // A null output pointer is what tells EVP that the bytes are associated data. Empty `aad`
    // makes no call and succeeds.
    int len = 0;
    for (std::size_t pos = 0; pos < aad.size(); pos += MAX_CALL_BYTES) {
        const int n = static_cast<int>(std::min(MAX_CALL_BYTES, aad.size() - pos));
        if (EVP_CipherUpdate(ctx, nullptr, &len, aad.data() + pos, n) != 1) {
            return false;
        }
    }
    return true;
}

// A GCM context keyed for one direction, with the associated data already taken in.
EVP_CIPHER_CTX* new_gcm_context(ByteView key, ByteView nonce, ByteView aad, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        throw CryptoError("Cipher context allocation failed");
    }
    const int enc = encrypt ? 1 : 0;
    // The cipher is chosen first, without key or nonce, because the nonce length must be set
    // before the nonce is read. The chain stops at the first step that fails.
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, CryptoManager::NONCE_SIZE, nullptr) == 1 &&
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), enc) == 1;
    // Nothing owns the context until it is returned, so each failure frees it before throwing; a
    // constructor that throws here never gets its destructor run.
    if (!ok) {
        EVP_CIPHER_CTX_free(ctx);
        cipher_failure("init");
    }
    if (!take_aad(ctx, aad)) {
        EVP_CIPHER_CTX_free(ctx);
        cipher_failure("aad");
    }
    return ctx;
}

// GCM is a stream mode: every update gives exactly as many bytes as it takes, either way.
void gcm_update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    for (std::size_t pos = 0; pos < size; pos += MAX_CALL_BYTES) {
        const int n = static_cast<int>(std::min(MAX_CALL_BYTES, size - pos));
        int len = 0;
        // A short count is treated as a failure too, since the next part is placed on the
        // assumption that `n` bytes were written.
        if (EVP_CipherUpdate(ctx, out + pos, &len, in + pos, n) != 1 || len != n) {
            cipher_failure("update");
        }
    }
}

}  // namespace

GcmSealer::GcmSealer(ByteView key, ByteView aad) {
    check_key(key);
    nonce_ = CryptoManager::generate_nonce();
    ctx_ = new_gcm_context(key, nonce_, aad, true);
}

GcmSealer::GcmSealer(ByteView key, ByteView aad, Bytes nonce) : nonce_(std::move(nonce)) {
    check_key(key);
    assert(nonce_.size() == CryptoManager::NONCE_SIZE);
    ctx_ = new_gcm_context(key, nonce_, aad, true);
}

GcmSealer::~GcmSealer() {
    EVP_CIPHER_CTX_free(ctx_);
}

void GcmSealer::update(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    gcm_update(ctx_, in, out, size);
}

Bytes GcmSealer::finish() {
    std::uint8_t rest[16];
    int len = 0;
    // The final call completes the tag, so it has to come before the tag is fetched. It has no
    // bytes left to write, as GCM holds back no partial block.
    if (EVP_EncryptFinal_ex(ctx_, rest, &len) != 1 || len != 0) {
        cipher_failure("final");
    }
    Bytes tag(CryptoManager::TAG_SIZE);
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, CryptoManager::TAG_SIZE, tag.data()) != 1) {
        cipher_failure("tag");
    }
    return tag;
}

GcmOpener::GcmOpener(ByteView nonce, ByteView key, ByteView aad) {
    check_key(key);
    if (nonce.size() != CryptoManager::NONCE_SIZE) {
        throw CryptoError("Nonce must be " + std::to_string(CryptoManager::NONCE_SIZE) + " bytes");
    }
    ctx_ = new_gcm_context(key, nonce, aad, false);
}

GcmOpener::~GcmOpener() {
    EVP_CIPHER_CTX_free(ctx_);
}

void GcmOpener::update(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    gcm_update(ctx_, in, out, size);
}

// A tag of the wrong length counts as a mismatch and leaves the context untouched. Otherwise the
// expected tag is set first, because the final call is what compares it with the computed one.
bool GcmOpener::finish(ByteView tag) {
    if (tag.size() != CryptoManager::TAG_SIZE) {
        return false;
    }
    // The control call takes a non-const pointer, so it is given a copy.
    Bytes expected(tag.begin(), tag.end());
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, CryptoManager::TAG_SIZE, expected.data()) !=
        1) {
        cipher_failure("tag");
    }
    std::uint8_t rest[16];
    int len = 0;
    return EVP_DecryptFinal_ex(ctx_, rest, &len) == 1;
}

void gcm_open_in_place(ByteView nonce, std::span<std::uint8_t> data, ByteView tag, ByteView key,
                       ByteView aad) {
    // Built before the tag length is looked at, so a bad key or nonce is reported ahead of a short
    // tag.
    GcmOpener opener(nonce, key, aad);
    if (tag.size() != CryptoManager::TAG_SIZE) {
        throw CryptoError("Ciphertext too short for auth tag");
    }
    opener.update(data.data(), data.data(), data.size());
    if (!opener.finish(tag)) {
        throw TagMismatch();
    }
}

void gcm_decrypt_range(ByteView key, ByteView nonce, std::uint64_t offset, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t size) {
    check_key(key);
    if (nonce.size() != CryptoManager::NONCE_SIZE) {
        throw CryptoError("Nonce must be " + std::to_string(CryptoManager::NONCE_SIZE) + " bytes");
    }
    // With a 96-bit nonce, GCM's counter block is the nonce and a 32-bit big-endian counter that
    // is 1 for the tag and 2 for the first block of data, and that wraps within its 32 bits.
    // OpenSSL's counter mode carries into the nonce instead, so each run stops at the wrap.
    constexpr std::uint64_t kBlock = 16;
    // Offset 40, for example, gives block 2 and skip 8: the counter starts at 4, and the first 8
    // bytes of that block's keystream are passed over.
    std::uint64_t block = offset / kBlock;
    std::size_t skip = static_cast<std::size_t>(offset % kBlock);
    std::size_t done = 0;
    while (done < size) {
        const auto counter = static_cast<std::uint32_t>(block + 2);
        const std::uint64_t blocks_to_wrap = (std::uint64_t{1} << 32) - counter;
        // The run ends at the data's end or at the wrap, whichever is nearer. With counter 2^32 -
        // 1 and skip 8, one block is left and the run is at most 8 bytes. The subtraction cannot
        // underflow, as at least one block remains and skip is below 16.
        const std::size_t run = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - done, blocks_to_wrap * kBlock - skip));
        std::uint8_t iv[16];
        std::copy(nonce.begin(), nonce.end(), iv);
        for (int i = 0; i < 4; ++i) {
            iv[12 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
        }
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr) {
            throw CryptoError("Cipher context allocation failed");
        }
        const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> hold(
            ctx, EVP_CIPHER_CTX_free);
        if (EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), iv) != 1) {
            cipher_failure("init");
        }
        // Counter mode starts at a block boundary, so throwaway bytes are run through first to use
        // up the keystream before the offset.
        if (skip > 0) {
            std::uint8_t unused[kBlock] = {};
            gcm_update(ctx, unused, unused, skip);
        }
        gcm_update(ctx, in + done, out + done, run);
        done += run;
        // If more data follows, the run stopped at the wrap and skip + run is a whole number of
        // blocks; the next pass then starts on a boundary with counter 0.
        block += (skip + run) / kBlock;
        skip = 0;
    }
}

Digest content_digest(ByteView data) {
    Digest out{};
    SHA256(data.data(), data.size(), out.data());
    return out;
}

namespace {

// Drawn on first use; a failed draw is tried again at the next.
const SecureBytes& piece_tag_key() {
    // All threads share this key, so a tag made on one can be checked on another.
    static const SecureBytes key = [] {
        SecureBytes k(CryptoManager::KEY_SIZE);
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
            throw CryptoError("Random number generator failed");
        }
        return k;
    }();
    return key;
}

// Relaxed order is enough: fetch_add gives each caller a different value, and no other data is
// published through it.
std::atomic<std::uint64_t> g_piece_tag_nonces{0};

// One context per thread, keyed once: a piece costs its GHASH and a new counter block, not a key
// schedule and an allocation, which for many tiny files would cost more than the hashing.
class PieceMacContext {
  public:
    PieceMacContext() {
        // Only a placeholder to complete the keying; `mac` sets the real nonce before it takes any
        // data.
        const std::array<std::uint8_t, CryptoManager::NONCE_SIZE> iv{};
        ctx_ = new_gcm_context(piece_tag_key(), iv, {}, true);
    }
    ~PieceMacContext() { EVP_CIPHER_CTX_free(ctx_); }
    PieceMacContext(const PieceMacContext&) = delete;
    PieceMacContext& operator=(const PieceMacContext&) = delete;

    std::array<std::uint8_t, 16> mac(ByteView data, std::uint64_t nonce) {
        std::array<std::uint8_t, CryptoManager::NONCE_SIZE> iv{};
        for (std::size_t i = 0; i < 8; ++i) {
            // The number fills the last 8 bytes, big-endian, and the first 4 stay zero: 0x0102
            // puts 2 in iv[11] and 1 in iv[10].
            iv[iv.size() - 1 - i] = static_cast<std::uint8_t>(nonce >> (8 * i));
        }
        // Null cipher and key keep the existing key schedule, while the new nonce starts a fresh
        // message.
        if (EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv.data()) != 1) {
            cipher_failure("init");
        }
        if (!take_aad(ctx_, data)) {
            cipher_failure("aad");
        }
        int len = 0;
        std::uint8_t unused[16];
        if (EVP_EncryptFinal_ex(ctx_, unused, &len) != 1) {
            cipher_failure("final");
        }
        std::array<std::uint8_t, 16> out{};
        if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(out.size()),
                                out.data()) != 1) {
            cipher_failure("tag");
        }
        return out;
    }

  private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

std::array<std::uint8_t, 16> piece_mac(ByteView data, std::uint64_t nonce) {
    // Being thread-local, the context needs no lock; it is built at the thread's first tag and
    // freed when the thread ends.
    thread_local PieceMacContext context;
    return context.mac(data, nonce);
}

}  // namespace

PieceTag piece_tag(ByteView data) {
    PieceTag tag;
    tag.nonce = g_piece_tag_nonces.fetch_add(1, std::memory_order_relaxed);
    tag.mac = piece_mac(data, tag.nonce);
    return tag;
}

bool piece_tag_matches(const PieceTag& tag, ByteView data) {
    // Recomputed under the nonce stored in the tag, since a new one would give a different MAC
    // even for equal bytes.
    const std::array<std::uint8_t, 16> mac = piece_mac(data, tag.nonce);
    return CRYPTO_memcmp(mac.data(), tag.mac.data(), mac.size()) == 0;
}

}  // namespace dolbrix
