// Argon2id through libargon2: the key derivation on processors without AVX2, and the yardstick
// that tests and benchmarks hold the vector build against.

#include <argon2.h>

#include <new>
#include <string>

#include "core/crypto/argon2id.h"

namespace dolbrix {

SecureBytes argon2id_libargon2(const Argon2idInput& in) {
    SecureBytes tag(in.tag_length);
    argon2_context ctx{};
    ctx.out = tag.data();
    ctx.outlen = static_cast<std::uint32_t>(tag.size());
    // The library only reads these; its context has no const members.
    ctx.pwd = in.password.empty() ? nullptr : const_cast<std::uint8_t*>(in.password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(in.password.size());
    ctx.salt = const_cast<std::uint8_t*>(in.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(in.salt.size());
    ctx.secret = in.secret.empty() ? nullptr : const_cast<std::uint8_t*>(in.secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(in.secret.size());
    ctx.ad = in.associated.empty() ? nullptr : const_cast<std::uint8_t*>(in.associated.data());
    ctx.adlen = static_cast<std::uint32_t>(in.associated.size());
    ctx.t_cost = in.costs.time_cost;
    ctx.m_cost = in.costs.memory_kib;
    ctx.lanes = in.costs.parallelism;
    ctx.threads = in.costs.parallelism;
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
    if (rc != ARGON2_OK) {
        throw CryptoError(std::string("Key derivation failed: ") + argon2_error_message(rc));
    }
    return tag;
}

}  // namespace dolbrix
