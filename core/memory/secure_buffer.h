#pragma once
// Byte buffers for secrets and plaintext. Memory handed back to the allocator is cleansed first,
// so a key or a stored file's bytes never linger in freed heap blocks: not when the buffer is
// destroyed, and not when a growing vector moves to a larger block.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <string.h>

#include <openssl/crypto.h>

namespace dolbrix {

// Overwrites a region so that the compiler cannot drop the stores. The C library's
// explicit_bzero runs at memset's speed; OpenSSL's cleanse stores a byte at a time in places,
// which made wiping zlib's states and many small buffers cost more than deflating them.
inline void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

// Large blocks (a vault's blob, its compressed pieces, Argon2id's memory) come straight from the
// kernel, aligned for huge pages: touching a fresh 4 KiB page costs a fault each time, which on a
// virtual machine can take longer than inflating into it. Below the threshold, the heap.
inline constexpr std::size_t LARGE_BLOCK_SIZE = std::size_t{4} << 20;
// Throws std::bad_alloc when the kernel refuses.
void* allocate_large_block(std::size_t bytes);
// Wipes the pages of the block that were ever written, then gives it back. Pages never touched
// hold nothing and are not touched now: wiping a vector's unused capacity would otherwise make
// it resident just before it goes.
void release_large_block(void* block, std::size_t bytes) noexcept;
// Wipes the pages of [start, start + bytes) (whole pages, all of them mapped) that were ever
// written, leaving the others untouched.
void wipe_written_pages(void* start, std::size_t bytes) noexcept;

template <class T>
struct SecureAllocator {
    using value_type = T;

    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (n * sizeof(T) >= LARGE_BLOCK_SIZE) {
            return static_cast<T*>(allocate_large_block(n * sizeof(T)));
        }
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (p == nullptr) {
            return;
        }
        if (n * sizeof(T) >= LARGE_BLOCK_SIZE) {
            release_large_block(p, n * sizeof(T));
        } else {
            secure_wipe(p, n * sizeof(T));
            std::allocator<T>{}.deallocate(p, n);
        }
    }

    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

// Plain bytes: salts, nonces, headers, ciphertext.
using Bytes = std::vector<std::uint8_t>;
// Bytes that hold a secret or plaintext: keys, decrypted payloads, the file blob.
using SecureBytes = std::vector<std::uint8_t, SecureAllocator<std::uint8_t>>;
// A read-only view of either.
using ByteView = std::span<const std::uint8_t>;
// Text that may name or hold a secret (a stored file's name, the index's JSON text). Only a text
// longer than the string's own inline buffer is on the heap and cleansed; an inline one lives
// where the string object lives, so that must be cleansing storage too (as inside IndexJson).
using SecureString = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;
// std::hash knows only the standard allocator's strings.
struct SecureStringHash {
    std::size_t operator()(const SecureString& text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// Wipes the buffer's live bytes in place (its length stays as it is).
template <class Buffer>
void secure_wipe(Buffer& buffer) noexcept {
    secure_wipe(buffer.data(), buffer.size() * sizeof(typename Buffer::value_type));
}

inline ByteView as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace dolbrix
