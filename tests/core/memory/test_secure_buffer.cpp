// Cleansing buffers: small ones from the heap, large ones mapped for huge pages. Contents must
// survive growth across the threshold, and a released large block must leave no mapping behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include <sys/mman.h>

#include "core/memory/secure_buffer.h"

namespace dolbrix {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::uint8_t pattern(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
}

TEST(SecureBuffer, GrowthAcrossTheLargeThresholdKeepsEveryByte) {
    SecureBytes buffer;
    for (const std::size_t size :
         {kMiB, LARGE_BLOCK_SIZE - 1, LARGE_BLOCK_SIZE, 9 * kMiB + 7, 2 * kMiB}) {
        const std::size_t old = buffer.size();
        buffer.resize(size);
        for (std::size_t i = old; i < size; ++i) {
            buffer[i] = pattern(i);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) {
            wrong += buffer[i] != pattern(i) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << "size " << size;
    }
}

TEST(SecureBuffer, LargeBlocksAreAlignedForHugePagesAndZeroed) {
    SecureBytes large(LARGE_BLOCK_SIZE + 123);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % (2 * kMiB), 0u);
    std::size_t nonzero = 0;
    for (const std::uint8_t b : large) {
        nonzero += b != 0 ? 1 : 0;
    }
    EXPECT_EQ(nonzero, 0u);
}

TEST(SecureBuffer, ReleasedLargeBlockLeavesNoMapping) {
    const std::size_t bytes = 5 * kMiB + 1;  // rounded up to 6 MiB
    void* block = allocate_large_block(bytes);
    ASSERT_EQ(::msync(block, 6 * kMiB, MS_ASYNC), 0);
    release_large_block(block, bytes);
    errno = 0;
    EXPECT_EQ(::msync(block, 6 * kMiB, MS_ASYNC), -1);
    EXPECT_EQ(errno, ENOMEM);
}

// Peak resident size in KiB, or -1 when the kernel does not tell.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A grown vector's spare capacity was never written: releasing it must not fault it in (a 1 GiB
// blob grown by one file would otherwise need 2 GiB at log-out).
TEST(SecureBuffer, ReleaseWipesWithoutTouchingUnusedCapacity) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = peak_resident_kib();
    if (before < 0) {
        GTEST_SKIP() << "no VmHWM here";
    }
    {
        SecureBytes buffer;
        buffer.reserve(512 * kMiB);
        buffer.resize(8 * kMiB, 0x5A);
    }
    const long after = peak_resident_kib();
    EXPECT_LT(after - before, 64 * 1024) << "KiB";
}

TEST(SecureBuffer, ImpossibleSizesThrowInsteadOfMapping) {
    EXPECT_THROW((void)allocate_large_block(SIZE_MAX - kMiB), std::bad_alloc);
    SecureAllocator<std::uint64_t> alloc;
    EXPECT_THROW((void)alloc.allocate(SIZE_MAX / 4), std::bad_array_new_length);
}

}  // namespace
}  // namespace dolbrix
