#pragma once
// The same AES-256-GCM sealing as CryptoManager, in pieces: the vault writer encrypts the
// compressed payload as it is produced, and the reader opens the image in place, so that no
// whole second copy of a large vault is ever held. Also the content digest that lets the writer
// recognise unchanged stored files.

#include <array>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "core/crypto/crypto.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// Seals a stream under `key` with `aad`, drawing a fresh nonce on construction (a caller cannot
// supply one). Checks the key length as CryptoManager::encrypt does, with the same message.
class GcmSealer {
  public:
    GcmSealer(ByteView key, ByteView aad);
    ~GcmSealer();
    GcmSealer(const GcmSealer&) = delete;
    GcmSealer& operator=(const GcmSealer&) = delete;

    const Bytes& nonce() const noexcept { return nonce_; }
    // Encrypts `size` bytes from `in` to `out` (which may equal `in`).
    void update(const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    // The 16-byte tag; the sealer is used up.
    Bytes finish();

  private:
    // Known-answer tests seal under a given nonce; nothing else may choose one, since a nonce
    // used twice under one key gives GCM away.
    friend struct GcmSealerTestAccess;
    GcmSealer(ByteView key, ByteView aad, Bytes nonce);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    Bytes nonce_;
};

// Opens a stream sealed by GcmSealer (or CryptoManager::encrypt) piece by piece. Bytes that
// `update` gives are unauthenticated until `finish` has returned true: a caller may work on them
// but must release nothing before.
class GcmOpener {
  public:
    // The key and nonce checks, their order and messages, are CryptoManager::decrypt's.
    GcmOpener(ByteView nonce, ByteView key, ByteView aad);
    ~GcmOpener();
    GcmOpener(const GcmOpener&) = delete;
    GcmOpener& operator=(const GcmOpener&) = delete;

    // Decrypts `size` bytes from `in` to `out` (which may equal `in`).
    void update(const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    // Whether `tag` authenticates everything passed to update; the opener is used up.
    bool finish(ByteView tag);

  private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Opens `data` (encrypted bytes without the tag) in place. The checks, their order and their
// failures are those of CryptoManager::decrypt; on TagMismatch `data` holds unauthenticated
// bytes, which the caller must not use (a SecureBytes is cleansed when it goes).
void gcm_open_in_place(ByteView nonce, std::span<std::uint8_t> data, ByteView tag, ByteView key,
                       ByteView aad);

// Decrypts `size` bytes of a stream sealed by GcmSealer under `key` and `nonce`, starting at byte
// `offset` of it, without the rest: GCM encrypts in counter mode, so any range can be read back
// on its own. Nothing is authenticated: the caller checks the bytes against what it knew of them
// when the whole stream's tag was checked.
void gcm_decrypt_range(ByteView key, ByteView nonce, std::uint64_t offset, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t size);

// SHA-256 of `data`.
using Digest = std::array<std::uint8_t, 32>;
Digest content_digest(ByteView data);

// What a piece of the payload read back from the vault file is checked against: that it is the
// piece seen when the whole file was authenticated. A GMAC of its bytes (AES-256-GCM over no
// plaintext) under a key drawn at random once in each process, with a nonce of its own for every
// tag. Tags live in memory only; without the key they tell nothing of the bytes, and no other
// bytes can be made to match. Several times faster than SHA-256, which matters: every byte of a
// vault is tagged when it is opened and checked whenever it is read back.
struct PieceTag {
    std::array<std::uint8_t, 16> mac{};
    std::uint64_t nonce = 0;
};
PieceTag piece_tag(ByteView data);
bool piece_tag_matches(const PieceTag& tag, ByteView data);

}  // namespace dolbrix
