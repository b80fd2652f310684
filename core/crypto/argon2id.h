#pragma once
// Argon2id, version 0x13 (RFC 9106), computed here with vector instructions and the lanes spread
// over the processor's cores, and the same function through libargon2 (the portable reference
// build) as the fallback and the yardstick.

#include <cstddef>
#include <cstdint>

#include "core/crypto/crypto.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// Which build of the block compression fills the memory.
enum class Argon2Engine {
    automatic,  // the widest the processor has (AVX-512F, else AVX2, else portable)
    portable,
    avx2,
    avx512,
};

// True when the processor can run `engine` (automatic and portable always can).
bool argon2_engine_available(Argon2Engine engine);

struct Argon2idInput {
    ByteView password;
    ByteView salt;
    ByteView secret;      // the optional key K; empty for key derivation
    ByteView associated;  // the optional associated data X; empty for key derivation
    Argon2Costs costs;
    std::size_t tag_length = 32;
};

// Throws std::invalid_argument for costs or lengths that Argon2id does not allow (t < 1,
// p outside 1..2^24-1, m < 8p KiB, a salt shorter than 8 bytes, a tag shorter than 4 bytes) and
// for an engine the processor lacks; std::bad_alloc when the memory cannot be had. The
// memory, H0 and every block copy are wiped on every outcome.
SecureBytes argon2id(const Argon2idInput& input, Argon2Engine engine = Argon2Engine::automatic);

// The same through libargon2. Throws CryptoError "Key derivation failed: {libargon2's text}".
SecureBytes argon2id_libargon2(const Argon2idInput& input);

}  // namespace dolbrix
