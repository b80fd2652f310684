/*
 * Works out the seal limit as the smallest of the format's maximum, the environment's value and
 * the one set in this process, with 0 meaning unset.
 */
#include "core/crypto/seal_limit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace dolbrix {
namespace {

std::atomic<std::uint64_t> g_lowered{0};

// The environment's limit, read once; 0 when unset or not a plain decimal number.
std::uint64_t environment_limit() noexcept {
    static const std::uint64_t limit = [] {
        const char* text = std::getenv("DOLBRIX_SEAL_LIMIT_FOR_TESTS");
        // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so
        // the first character must be a digit.
        if (text == nullptr || *text < '0' || *text > '9') {
            return std::uint64_t{0};
        }
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        // Overflow sets errno and "12k" leaves text over; both count as unset.
        return errno == 0 && *end == '\0' ? static_cast<std::uint64_t>(value) : std::uint64_t{0};
    }();
    return limit;
}

}  // namespace

std::uint64_t seal_limit() noexcept {
    std::uint64_t limit = GCM_MAX_PLAINTEXT;
    for (const std::uint64_t lower : {environment_limit(), g_lowered.load()}) {
        if (lower != 0) {
            limit = std::min(limit, lower);
        }
    }
    return limit;
}

void lower_seal_limit(std::uint64_t limit) noexcept {
    g_lowered.store(limit);
}

}  // namespace dolbrix
