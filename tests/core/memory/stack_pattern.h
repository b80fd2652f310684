#pragma once
// A stand-in for work that leaves a secret on its stack: a call that fills a local block with a
// pattern and returns, and a look at that block's place in memory afterwards.
//
// Not checked by AddressSanitizer, and so laid out on the real stack: with its fake stacks an
// instrumented function's locals would lie elsewhere.

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define DOLBRIX_TEST_REAL_STACK __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLBRIX_TEST_REAL_STACK __attribute__((no_sanitize("address")))
#endif
#endif
#if !defined(DOLBRIX_TEST_REAL_STACK)
#define DOLBRIX_TEST_REAL_STACK
#endif

namespace dolbrix::testing {

inline constexpr std::size_t kPatternBytes = 64 * 1024;

// Where a block of the pattern lay.
struct PatternPlace {
    std::uintptr_t begin = 0;
    std::size_t words = 0;
};

inline std::uint64_t pattern_word(std::size_t i) noexcept {
    return 0x5EC2E7A55AA5C3ULL * (i + 1) | 1;  // never zero
}

// Fills a local block deep in the stack with the pattern and returns where it lay.
[[gnu::noinline]] DOLBRIX_TEST_REAL_STACK inline PatternPlace leave_pattern() {
    volatile std::uint64_t block[kPatternBytes / sizeof(std::uint64_t)];
    for (std::size_t i = 0; i < kPatternBytes / sizeof(std::uint64_t); ++i) {
        block[i] = pattern_word(i);
    }
    return {reinterpret_cast<std::uintptr_t>(&block[0]), kPatternBytes / sizeof(std::uint64_t)};
}

// How many words of the pattern are still where it lay.
[[gnu::noinline]] DOLBRIX_TEST_REAL_STACK inline std::size_t pattern_left(PatternPlace place) {
    const auto* words = reinterpret_cast<const volatile std::uint64_t*>(place.begin);
    std::size_t left = 0;
    for (std::size_t i = 0; i < place.words; ++i) {
        left += words[i] == pattern_word(i) ? 1 : 0;
    }
    return left;
}

}  // namespace dolbrix::testing
