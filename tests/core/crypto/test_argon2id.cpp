// The vector build of Argon2id against libargon2 and the published test vector, each build of
// the block compression forced in turn, and BLAKE2b against OpenSSL's.
// One standard-mode derivation pair (512 MiB each); everything else is small.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <openssl/evp.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crypto/argon2id.h"
#include "core/crypto/blake2b.h"
#include "core/crypto/crypto.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::to_hex;

const char* name_of(Argon2Engine engine) {
    switch (engine) {
        case Argon2Engine::automatic:
            return "automatic";
        case Argon2Engine::portable:
            return "portable";
        case Argon2Engine::avx2:
            return "avx2";
        case Argon2Engine::avx512:
            return "avx512";
    }
    return "?";
}

constexpr Argon2Engine kEngines[] = {Argon2Engine::automatic, Argon2Engine::portable,
                                     Argon2Engine::avx2, Argon2Engine::avx512};

// ---- BLAKE2b ----

// Inputs around the 128-byte block edge, where the last-block flag and the counter go wrong
// first; OpenSSL's BLAKE2b-512 is the independent answer.
TEST(Blake2b, AgreesWithOpenSslAtEveryLengthAroundTheBlockEdges) {
    std::mt19937 rng(7);
    Bytes input(400);
    for (auto& b : input) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (std::size_t length = 0; length <= input.size(); ++length) {
        SCOPED_TRACE(length);
        std::uint8_t expected[64];
        unsigned int expected_length = 0;
        ASSERT_EQ(
            EVP_Digest(input.data(), length, expected, &expected_length, EVP_blake2b512(), nullptr),
            1);
        // In two pieces, so that a buffer filled across calls is covered too.
        Blake2b h(64);
        h.update(ByteView(input).first(length / 3));
        h.update(ByteView(input).subspan(length / 3, length - length / 3));
        std::uint8_t actual[64];
        h.finish(actual);
        EXPECT_EQ(std::memcmp(actual, expected, 64), 0);
    }
}

// RFC 7693's own example: BLAKE2b-512 of "abc".
TEST(Blake2b, KnownAnswerForAbc) {
    Blake2b h(64);
    h.update(as_bytes("abc"));
    Bytes out(64);
    h.finish(out.data());
    EXPECT_EQ(to_hex(out),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// ---- Argon2id ----

// RFC 9106, 5.3: password 32 x 01, salt 16 x 02, secret 8 x 03, associated data 12 x 04,
// t = 3, m = 32 KiB, p = 4, 32-byte tag.
TEST(Argon2id, PublishedTestVectorWithEveryEngine) {
    const Bytes password(32, 0x01);
    const Bytes salt(16, 0x02);
    const Bytes secret(8, 0x03);
    const Bytes associated(12, 0x04);
    const Argon2idInput input{password, salt, secret, associated, {3, 32, 4}, 32};
    const std::string expected = "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659";
    EXPECT_EQ(to_hex(argon2id_libargon2(input)), expected);
    for (Argon2Engine engine : kEngines) {
        SCOPED_TRACE(name_of(engine));
        if (!argon2_engine_available(engine)) {
            continue;
        }
        EXPECT_EQ(to_hex(argon2id(input, engine)), expected);
    }
}

struct Row {
    std::size_t password;  // lengths of random bytes
    std::size_t salt;
    std::size_t secret;
    std::size_t associated;
    Argon2Costs costs;
    std::size_t tag;
};

// Costs from the smallest memory (8 KiB a lane) to fast mode's 64 MiB; memory that is not a
// multiple of four lanes; more lanes than cores; segments longer than one address block (128
// references); tags around BLAKE2b's 64-byte output; salts, secrets and associated data of other
// lengths.
const Row kRows[] = {
    {0, 16, 0, 0, {1, 8, 1}, 32},       {1, 16, 0, 0, {1, 16, 2}, 32},
    {5, 16, 0, 0, {2, 32, 4}, 32},      {16, 16, 0, 0, {3, 64, 8}, 32},
    {100, 16, 0, 0, {1, 1024, 1}, 32},  {33, 16, 0, 0, {4, 1024, 4}, 32},
    {64, 16, 0, 0, {2, 4096, 2}, 32},   {17, 16, 0, 0, {1, 8192, 3}, 32},
    {50, 16, 0, 0, {3, 2001, 5}, 32},   {99, 16, 0, 0, {1, 65536, 2}, 32},
    {12, 16, 0, 0, {2, 65536, 2}, 32},  {8, 16, 0, 0, {1, 65536, 4}, 32},
    {0, 16, 0, 0, {2, 16384, 8}, 32},   {70, 8, 0, 0, {2, 256, 2}, 32},
    {3, 33, 0, 0, {1, 300, 3}, 32},     {40, 16, 0, 0, {1, 512, 4}, 4},
    {40, 16, 0, 0, {1, 512, 4}, 64},    {40, 16, 0, 0, {1, 512, 4}, 65},
    {40, 16, 0, 0, {1, 512, 4}, 200},   {20, 16, 8, 12, {3, 32, 4}, 32},
    {20, 16, 32, 0, {2, 1024, 2}, 32},  {20, 16, 0, 100, {2, 1024, 2}, 32},
    {100, 16, 0, 0, {4, 32768, 4}, 32}, {7, 16, 0, 0, {1, 37, 3}, 32},
    {31, 16, 0, 0, {4, 8, 1}, 32},      {2, 16, 0, 0, {1, 2048, 6}, 32},
};

Bytes random_bytes(std::mt19937& rng, std::size_t count) {
    Bytes out(count);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

class Argon2idTable : public ::testing::TestWithParam<std::tuple<Argon2Engine, std::size_t>> {};

TEST_P(Argon2idTable, EqualsLibargon2BitForBit) {
    const auto [engine, index] = GetParam();
    if (!argon2_engine_available(engine)) {
        GTEST_SKIP() << name_of(engine) << " is not available on this processor";
    }
    const Row& row = kRows[index];
    std::mt19937 rng(static_cast<std::uint32_t>(1000 + index));
    const Bytes password = random_bytes(rng, row.password);
    const Bytes salt = random_bytes(rng, row.salt);
    const Bytes secret = random_bytes(rng, row.secret);
    const Bytes associated = random_bytes(rng, row.associated);
    const Argon2idInput input{password, salt, secret, associated, row.costs, row.tag};
    const SecureBytes ours = argon2id(input, engine);
    EXPECT_EQ(ours.size(), row.tag);
    EXPECT_EQ(to_hex(ours), to_hex(argon2id_libargon2(input)));
}

INSTANTIATE_TEST_SUITE_P(Rows, Argon2idTable,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::Range<std::size_t>(0, std::size(kRows))),
                         [](const ::testing::TestParamInfo<Argon2idTable::ParamType>& info) {
                             return std::string(name_of(std::get<0>(info.param))) + "_row" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Argon2id, RefusesCostsAndLengthsOutsideTheAlgorithm) {
    const Bytes password(8, 1);
    const Bytes salt(16, 2);
    const Bytes short_salt(7, 2);
    const Argon2idInput bad[] = {
        {password, salt, {}, {}, {0, 64, 1}, 32},  // no pass
        {password, salt, {}, {}, {1, 64, 0}, 32},  // no lane
        {password, salt, {}, {}, {1, 31, 4}, 32},  // under 8 KiB a lane
        {password, short_salt, {}, {}, {1, 64, 1}, 32}, {password, salt, {}, {}, {1, 64, 1}, 3},
    };
    for (const auto& input : bad) {
        EXPECT_THROW((void)argon2id(input), std::invalid_argument);
    }
}

// ---- derive_key ----

TEST(DeriveKeyEngines, FastModeEqualsLibargon2) {
    const CryptoManager crypto;
    const Bytes salt(16, 0x5a);
    for (const char* password : {"", "correct horse battery staple", "lösenord"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(to_hex(crypto.derive_key(password, salt, KdfCost::fast)),
                  to_hex(derive_key_reference(password, salt, KdfCost::fast)));
    }
}

TEST(DeriveKeyEngines, ReferenceKeepsTheSaltCheck) {
    try {
        (void)derive_key_reference("pw", Bytes(15), KdfCost::fast);
        FAIL() << "a 15-byte salt was accepted";
    } catch (const CryptoError& e) {
        EXPECT_STREQ(e.what(), "Salt must be 16 bytes");
    }
}

// The one standard-mode pair: t = 4, 512 MiB, 4 lanes.
TEST(DeriveKeyEngines, StandardModeEqualsLibargon2) {
    const CryptoManager crypto;
    const Bytes salt = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::string password = "en mening som lösenord";
    EXPECT_EQ(to_hex(crypto.derive_key(password, salt, KdfCost::standard)),
              to_hex(derive_key_reference(password, salt, KdfCost::standard)));
}

// Runs `body` in a child process whose address space is capped `room` bytes above what it uses
// after `prepare`; returns the child's exit status (or -1 when it did not exit).
int in_capped_child(std::size_t room, const std::function<void()>& prepare,
                    const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        long pages = 0;
        long resident = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            _exit(10);
        }
        std::fclose(statm);
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + room;
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(11);
        }
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Half a GiB that cannot be had: both builds fail with libargon2's wording.
TEST(DeriveKeyEngines, MemoryThatCannotBeHadIsACryptoError) {
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "libargon2" : "vector build");
        const int status = in_capped_child(
            std::size_t{64} << 20, [] {},
            [reference] {
                const Bytes salt(16, 1);
                try {
                    (void)(reference ? derive_key_reference("pw", salt)
                                     : CryptoManager().derive_key("pw", salt));
                    return 1;
                } catch (const CryptoError& e) {
                    return std::string(e.what()) == "Key derivation failed: Memory allocation error"
                               ? 0
                               : 2;
                } catch (...) {
                    return 3;
                }
            });
        // 1: derived anyway; 2: another message; 3: not a CryptoError.
        EXPECT_EQ(status, 0);
    }
}

// With no room for another thread's stack, the lanes run on the calling thread and the key is
// still right. In a child process, whose address space is capped just above what it uses.
TEST(Argon2idThreads, FallsBackToTheCallingThreadWhenNoThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space cap";
#endif
    const Bytes password(12, 0x33);
    const Bytes salt(16, 0x44);
    const Argon2idInput input{password, salt, {}, {}, {2, 1024, 4}, 32};
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one core: no worker thread is started anyway";
    }
    const SecureBytes expected = argon2id_libargon2(input);
    // Room for the 1 MiB of memory and its huge-page alignment, not for an 8 MiB stack.
    // The C library keeps the stacks of finished threads for new ones; parked threads use those
    // up first, so that the next thread needs fresh memory.
    const auto park_threads = [] {
        for (int i = 0; i < 16; ++i) {
            std::thread([] {
                for (;;) {
                    pause();
                }
            }).detach();
        }
    };
    const int status = in_capped_child(std::size_t{6} << 20, park_threads, [&] {
        try {
            std::thread probe([] {});
            probe.join();
            return 12;  // a thread could still start: the test would prove nothing
        } catch (const std::system_error&) {
        }
        try {
            return argon2id(input, Argon2Engine::automatic) == expected ? 0 : 13;
        } catch (...) {
            return 14;
        }
    });
    // 12: the cap let a thread start; 13: wrong key; 14: the derivation threw.
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace dolbrix
