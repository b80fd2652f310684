#include "core/crypto/argon2id.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/crypto.h>

#include "core/cores.h"
#include "core/crypto/argon2_fill.h"
#include "core/crypto/argon2_segment.h"
#include "core/crypto/blake2b.h"
#include "core/memory/secure_thread.h"

namespace dolbrix {
namespace {

using argon2::Block;
using argon2::BLOCK_BYTES;
using argon2::BLOCK_WORDS;
using argon2::CompressFn;
using argon2::Instance;
using argon2::SLICES;

// Goes into H0, so it has to name the same version as libargon2_context's ARGON2_VERSION_13 for
// both builds to give equal tags. Folding new blocks into old ones from the second pass on belongs
// to this version too.
constexpr std::uint32_t kVersion = 0x13;
constexpr std::size_t kSeedBytes = 64;

// An engine named outright is returned without asking the processor, so argon2id tests
// availability before it calls this. For automatic the wider build is tried first, since a
// processor with AVX-512F would pass the AVX2 test as well.
CompressFn compress_of(Argon2Engine engine) {
    switch (engine) {
        case Argon2Engine::automatic:
            if (argon2_engine_available(Argon2Engine::avx512)) {
                return argon2::compress_avx512;
            }
            if (argon2_engine_available(Argon2Engine::avx2)) {
                return argon2::compress_avx2;
            }
            return argon2::compress_portable;
        case Argon2Engine::portable:
            return argon2::compress_portable;
        case Argon2Engine::avx2:
            return argon2::compress_avx2;
        case Argon2Engine::avx512:
            return argon2::compress_avx512;
    }
    return argon2::compress_portable;
}

void check(const Argon2idInput& in) {
    const Argon2Costs& c = in.costs;
    // The bound on parallelism stands before 8 * parallelism so that the product stays within 32
    // bits. At least 8 blocks per lane gives segments of 2 blocks or more, room for the two that
    // fill_first_blocks writes. The upper limits on sizes keep the 32-bit length prefixes in H0
    // from being cut short.
    if (c.time_cost < 1 || c.parallelism < 1 || c.parallelism > 0xFFFFFFu ||
        c.memory_kib < 8 * c.parallelism || in.salt.size() < 8 || in.tag_length < 4 ||
        in.tag_length > 0xFFFFFFFFu || in.password.size() > 0xFFFFFFFFu ||
        in.salt.size() > 0xFFFFFFFFu || in.secret.size() > 0xFFFFFFFFu ||
        in.associated.size() > 0xFFFFFFFFu) {
        throw std::invalid_argument("Argon2id costs or lengths out of range");
    }
}

// The prefix keeps neighbouring inputs apart: without it, moving a byte from the end of the
// password to the start of the salt would give the same H0. An empty input still adds four zero
// bytes.
void hash_framed(Blake2b& h, ByteView bytes) {
    h.update_le32(static_cast<std::uint32_t>(bytes.size()));
    h.update(bytes);
}

// H0: every cost and input, each variable-length one behind its length.
void seed(const Argon2idInput& in, std::uint8_t (&h0)[kSeedBytes]) {
    // The order of the fields is part of Argon2's definition, and changing it changes every tag.
    // The memory cost goes in as requested, not as rounded: a request for 100 KiB with 3 lanes
    // hashes 100, although 96 blocks are filled. As the tag length is hashed too, a short tag is
    // not the beginning of a longer one.
    Blake2b h(kSeedBytes);
    h.update_le32(in.costs.parallelism);
    h.update_le32(static_cast<std::uint32_t>(in.tag_length));
    h.update_le32(in.costs.memory_kib);
    h.update_le32(in.costs.time_cost);
    h.update_le32(kVersion);
    h.update_le32(argon2::TYPE_ID);
    hash_framed(h, in.password);
    hash_framed(h, in.salt);
    hash_framed(h, in.secret);
    hash_framed(h, in.associated);
    h.finish(h0);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void words_from_bytes(Block& block, const std::uint8_t* bytes) {
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        std::uint64_t w = 0;
        // Runs from the highest byte down, so that byte 0 ends up lowest whatever the byte order
        // of the processor. bytes_from_words is the exact inverse.
        for (int b = 7; b >= 0; --b) {
            w = (w << 8) | bytes[8 * i + b];
        }
        block.v[i] = w;
    }
}

void bytes_from_words(std::uint8_t* bytes, const Block& block) {
    for (int i = 0; i < BLOCK_WORDS; ++i) {
        for (int b = 0; b < 8; ++b) {
            bytes[8 * i + b] = static_cast<std::uint8_t>(block.v[i] >> (8 * b));
        }
    }
}

// The first two blocks of every lane: H'(H0 || column || lane).
void fill_first_blocks(const Instance& inst, const std::uint8_t (&h0)[kSeedBytes]) {
    // H0 fills bytes 0 to 63, the column 64 to 67 and the lane 68 to 71. Just the last eight bytes
    // differ from one block to the next.
    std::uint8_t input[kSeedBytes + 8];
    std::uint8_t bytes[BLOCK_BYTES];
    std::memcpy(input, h0, kSeedBytes);
    for (std::uint32_t lane = 0; lane < inst.lanes; ++lane) {
        for (std::uint32_t column = 0; column < 2; ++column) {
            put_le32(input + kSeedBytes, column);
            put_le32(input + kSeedBytes + 4, lane);
            blake2b_long(bytes, input);
            words_from_bytes(inst.memory[std::size_t{lane} * inst.lane_length + column], bytes);
        }
    }
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(bytes, sizeof bytes);
}

// Block copies that the compression left on the calling thread's stack: overwritten once it
// is done with a derivation's memory (the workers' stacks are wiped as their threads end).
[[gnu::noinline]] void wipe_stack() {
    unsigned char area[32 * 1024];
    OPENSSL_cleanse(area, sizeof area);
}

// The segments of one slice are independent of each other: one worker per core takes every
// workers-th lane. A worker that cannot be started has its lanes done by the calling thread.
void fill_memory(const Instance& inst) {
    const std::uint32_t workers =
        static_cast<std::uint32_t>(std::min<std::size_t>(inst.lanes, usable_cores()));
    // Reserved before the filling starts, so that nothing but starting a thread can fail once
    // it has.
    std::vector<SecureThread> threads;
    threads.reserve(workers);
    for (std::uint32_t pass = 0; pass < inst.passes; ++pass) {
        for (std::uint32_t slice = 0; slice < SLICES; ++slice) {
            threads.clear();
            std::uint32_t started = 1;
            for (std::uint32_t w = 1; w < workers; ++w, ++started) {
                try {
                    threads.emplace_back([&inst, pass, slice, w, workers] {
                        argon2::fill_segments(inst, pass, slice, w, workers);
                    });
                } catch (const std::system_error&) {
                    break;
                }
            }
            argon2::fill_segments(inst, pass, slice, 0, workers);
            for (std::uint32_t w = started; w < workers; ++w) {
                argon2::fill_segments(inst, pass, slice, w, workers);
            }
            for (SecureThread& t : threads) {
                t.join();
            }
        }
    }
    wipe_stack();
}

// Releases the memory on every path; release_large_block overwrites every page that was
// written before it unmaps the block.
struct MemoryGuard {
    void* block;
    std::size_t bytes;
    ~MemoryGuard() { release_large_block(block, bytes); }
};

}  // namespace

// Asked at run time. derive in crypto.cpp passes avx2 here to choose between argon2id and
// libargon2.
bool argon2_engine_available(Argon2Engine engine) {
    switch (engine) {
        case Argon2Engine::automatic:
        case Argon2Engine::portable:
            return true;
        case Argon2Engine::avx2:
            return __builtin_cpu_supports("avx2");
        case Argon2Engine::avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
}

SecureBytes argon2id(const Argon2idInput& in, Argon2Engine engine) {
    check(in);
    if (!argon2_engine_available(engine)) {
        throw std::invalid_argument("This processor cannot run the chosen Argon2id engine");
    }
    const std::uint32_t lanes = in.costs.parallelism;
    // Rounded down to a multiple of 4 * lanes, so that each lane splits into four equal segments.
    // 100 KiB with 3 lanes gives 100 / 12 = 8, hence 96 blocks, lanes of 32 and segments of 8.
    const std::uint32_t blocks = in.costs.memory_kib / (4 * lanes) * (4 * lanes);
    const std::size_t bytes = std::size_t{blocks} * BLOCK_BYTES;
    // Allocated first: nothing may fail once secrets are on the stack.
    SecureBytes tag(in.tag_length);
    MemoryGuard memory{allocate_large_block(bytes), bytes};
    const Instance inst{static_cast<Block*>(memory.block),
                        in.costs.time_cost,
                        lanes,
                        blocks / lanes,
                        blocks / lanes / SLICES,
                        blocks,
                        compress_of(engine)};

    std::uint8_t h0[kSeedBytes];
    seed(in, h0);
    fill_first_blocks(inst, h0);
    OPENSSL_cleanse(h0, sizeof h0);
    fill_memory(inst);

    // The tag: H' over the XOR of every lane's last block.
    Block last = inst.memory[inst.lane_length - 1];
    // Starts at 1 because `last` already holds lane 0's final block; with a single lane that block
    // is hashed as it is. For lanes of 32 blocks, lane 1 ends at index 63.
    for (std::uint32_t lane = 1; lane < lanes; ++lane) {
        const Block& b = inst.memory[std::size_t{lane} * inst.lane_length + inst.lane_length - 1];
        for (int i = 0; i < BLOCK_WORDS; ++i) {
            last.v[i] ^= b.v[i];
        }
    }
    std::uint8_t last_bytes[BLOCK_BYTES];
    bytes_from_words(last_bytes, last);
    blake2b_long(tag, last_bytes);
    OPENSSL_cleanse(&last, sizeof last);
    OPENSSL_cleanse(last_bytes, sizeof last_bytes);
    return tag;
}

}  // namespace dolbrix
