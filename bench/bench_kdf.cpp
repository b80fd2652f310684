// dolbrix_bench_kdf: a standard-mode key derivation (Argon2id, t = 4, 512 MiB, 4 lanes) by the
// vector build against libargon2 in the same run, best of three each, and the vector build with
// each instruction set forced. Both allocate their memory the way derive_key does, in huge pages.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>

#include "core/crypto/argon2id.h"
#include "core/crypto/crypto.h"

namespace dolbrix {
namespace {

constexpr double kTarget = 0.6;
constexpr int kRounds = 3;

double best_of(const std::function<void()>& work) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

int run() {
    const Bytes salt = CryptoManager::generate_salt();
    const char* password = "bench-password";
    const CryptoManager crypto;
    const SecureBytes ours_key = crypto.derive_key(password, salt);
    const SecureBytes reference_key = derive_key_reference(password, salt);
    if (ours_key != reference_key) {
        std::fprintf(stderr, "dolbrix_bench_kdf: the keys differ\n");
        return 1;
    }

    const double reference = best_of([&] { (void)derive_key_reference(password, salt); });
    const double ours = best_of([&] { (void)crypto.derive_key(password, salt); });
    std::printf("libargon2, standard mode:            %.3f s\n", reference);
    std::printf("derive_key, standard mode:           %.3f s\n", ours);

    const Argon2idInput input{
        as_bytes(password), salt, {}, {}, CryptoManager::costs_of(KdfCost::standard), 32};
    for (Argon2Engine engine : {Argon2Engine::avx2, Argon2Engine::avx512}) {
        const char* name = engine == Argon2Engine::avx2 ? "AVX2" : "AVX-512";
        if (!argon2_engine_available(engine)) {
            std::printf("%-8s standard mode:             not on this processor\n", name);
            continue;
        }
        const double seconds = best_of([&] { (void)argon2id(input, engine); });
        std::printf("%-8s standard mode:             %.3f s (%.2fx libargon2)\n", name, seconds,
                    seconds / reference);
    }

    const double ratio = ours / reference;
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
