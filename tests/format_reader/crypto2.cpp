/*
 * Derives keys from a password, opens AES-256-GCM ciphertexts and inflates frame bodies, keeping
 * keys and plaintext in Secret buffers that are wiped when they go. A password key opens a wrapped
 * master key, derive_subkey turns that into working keys, and gcm_open followed by inflate_exact
 * turns stored bytes into contents. Input that does not authenticate or inflate gives nullopt, so
 * a caller can try another copy or report damage, while a failed key derivation throws.
 */
#include "crypto2.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <stdexcept>

namespace reader2 {

// Clearing the source leaves it with size zero, so its destructor has nothing left to wipe.
Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // Wiped before the move, because the move gives up the old buffer.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

Secret::~Secret() {
    wipe();
}

// Covers size() bytes and not the whole capacity, which is why resize has to wipe the tail it cuts
// off. OPENSSL_cleanse is not optimised away as a memset before a free can be.
void Secret::wipe() {
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void Secret::resize(std::size_t size) {
    // Growing through a fresh buffer, so that no copy of the old bytes is left unwiped.
    if (size <= bytes_.capacity()) {
        if (size < bytes_.size())
            OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size);
        return;
    }
    std::vector<unsigned char> grown;
    // With the room reserved first, neither assign nor resize below moves the bytes to yet another
    // buffer.
    grown.reserve(size);
    grown.assign(bytes_.begin(), bytes_.end());
    grown.resize(size);
    wipe();
    // The old buffer, already wiped, is freed with `grown`.
    bytes_.swap(grown);
}

Secret derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                           std::uint32_t time_cost_field) {
    assert(salt.size() == 16);
    const bool fast = time_cost_field == 2;
    const std::uint32_t t = fast ? 2 : 4;
    // Argon2 takes its memory in KiB: 65536 is 64 MiB, 524288 is 512 MiB.
    const std::uint32_t m_kib = fast ? 65536 : 524288;
    const std::uint32_t lanes = fast ? 2 : 4;
    Secret key(32);
    const int rc = argon2id_hash_raw(t, m_kib, lanes, password.data(), password.size(), salt.data(),
                                     salt.size(), key.data(), key.size());
    // A failed run, for want of memory for example, throws, so that it is not taken for a wrong
    // password.
    if (rc != ARGON2_OK)
        throw std::runtime_error(argon2_error_message(rc));
    return key;
}

Secret derive_subkey(const Secret& key, std::string_view label) {
    Secret out(32);
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(label.data()), label.size(), out.data(),
              &len) ||
        len != 32)
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

std::optional<Secret> gcm_open(const Secret& key, std::span<const unsigned char> nonce,
                               std::span<const unsigned char> ciphertext,
                               std::span<const unsigned char> tag,
                               std::span<const unsigned char> aad) {
    assert(key.size() == 32 && nonce.size() == 12 && tag.size() == 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::bad_alloc();
    Secret plain(ciphertext.size());
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    // OpenSSL takes lengths as int: feed long inputs in pieces.
    constexpr std::size_t kStep = 1 << 30;
    for (std::size_t at = 0; ok && at < aad.size(); at += kStep) {
        const auto n = static_cast<int>(std::min(kStep, aad.size() - at));
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data() + at, n);
    }
    for (std::size_t at = 0; ok && at < ciphertext.size(); at += kStep) {
        const auto n = static_cast<int>(std::min(kStep, ciphertext.size() - at));
        ok = EVP_DecryptUpdate(ctx.get(), plain.data() + at, &len, ciphertext.data() + at, n);
    }
    // The tag has to be set before the final call, which returns 1 only if it matches. Until then
    // `plain` holds unauthenticated bytes; on failure it is wiped here and not handed out.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16,
                                   const_cast<unsigned char*>(tag.data()));
    unsigned char tail[16];
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), tail, &len) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

std::optional<Secret> inflate_exact(std::span<const unsigned char> body, std::uint64_t expected) {
    if (body.size() > (1ull << 31))
        return std::nullopt;  // above any frame a reader accepts
    Secret in(body.size() + 2);
    std::copy(body.begin(), body.end(), in.data());
    // The block takes ten bits (last-block flag, two bits of type, seven of end code), hence two
    // bytes.
    in.data()[body.size()] = 0x03;  // the empty final block
    in.data()[body.size() + 1] = 0x00;

    z_stream z{};
    // Negative window bits mean raw deflate, with no zlib header or checksum.
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    // Output in pieces and at most one byte past the expected length: a stream inflating to
    // more is caught without holding all of it.
    Secret out;
    std::uint64_t produced = 0;
    for (;;) {
        // For an expected length of 10 the first room is 11: an eleventh byte proves the stream
        // too long. While produced <= expected the room is at least 1.
        const std::uint64_t room = std::min<std::uint64_t>(expected + 1 - produced, 1u << 20);
        out.resize(static_cast<std::size_t>(produced + room));
        // Set anew each round, since resize may have moved the buffer.
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (produced > expected)
            return std::nullopt;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK)
            return std::nullopt;  // damaged, or the input ran out before the end
    }
    // Input left over means the stream ended early, for example by a final block inside `body`.
    if (z.avail_in != 0 || produced != expected)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(produced));
    return out;
}

}  // namespace reader2
