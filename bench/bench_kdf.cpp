// dolbrix_bench_kdf: a standard-mode key derivation (Argon2id, t = 4, 512 MiB, 4 lanes) by the
// vector build against libargon2 in the same run, best of three each, and the vector build with
// each instruction set forced. Both allocate their memory the way derive_key does, in huge pages.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include "core/crypto/argon2id.h"
#include "core/crypto/crypto.h"

namespace dolbrix {
namespace {

constexpr double kTarget = 0.6;
constexpr int kRounds = 3;

struct Contender {
    const char* name;
    std::function<void()> work;
    double best = 1e9;
};

// Rounds of every contender in turn, so that a change in the machine's load meets all of them.
void best_of_rounds(std::vector<Contender>& contenders) {
    for (int round = 0; round < kRounds; ++round) {
        for (Contender& c : contenders) {
            const auto start = std::chrono::steady_clock::now();
            c.work();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            c.best = std::min(c.best, took.count());
        }
    }
}

int run() {
    const Bytes salt = CryptoManager::generate_salt();
    const char* password = "bench-password";
    const CryptoManager crypto;
    if (crypto.derive_key(password, salt) != derive_key_reference(password, salt)) {
        std::fprintf(stderr, "dolbrix_bench_kdf: the keys differ\n");
        return 1;
    }

    const Argon2idInput input{
        as_bytes(password), salt, {}, {}, CryptoManager::costs_of(KdfCost::standard), 32};
    std::vector<Contender> contenders = {
        {"libargon2", [&] { (void)derive_key_reference(password, salt); }},
        {"derive_key", [&] { (void)crypto.derive_key(password, salt); }},
    };
    for (Argon2Engine engine : {Argon2Engine::avx2, Argon2Engine::avx512}) {
        const char* name = engine == Argon2Engine::avx2 ? "AVX2 only" : "AVX-512";
        if (argon2_engine_available(engine)) {
            contenders.push_back({name, [&input, engine] { (void)argon2id(input, engine); }});
        } else {
            std::printf("%-11s standard mode: not on this processor\n", name);
        }
    }
    best_of_rounds(contenders);

    const double reference = contenders[0].best;
    for (const Contender& c : contenders) {
        std::printf("%-11s standard mode: %.3f s (%.2fx libargon2)\n", c.name, c.best,
                    c.best / reference);
    }
    const double ratio = contenders[1].best / reference;
    std::printf("key derivation, standard: %.2fx libargon2 (target <= %.1f)%s\n", ratio, kTarget,
                ratio <= kTarget ? "" : "  NOT MET");
    return 0;
}

}  // namespace
}  // namespace dolbrix

int main() {
    try {
        return dolbrix::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_kdf: %s\n", e.what());
        return 1;
    }
}
