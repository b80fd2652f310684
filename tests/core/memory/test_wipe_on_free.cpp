// The programs' free and realloc overwrite every heap block they give back, so bytes that passed
// through code the engine does not control (Qt's strings, the JSON parser's buffers) do not stay
// in freed memory. Freed memory is read back through /proc/self/mem, never through a pointer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWipingFree = false;  // the sanitizer's allocator replaces ours
#else
constexpr bool kWipingFree = true;
#endif

constexpr std::uint8_t kMark = 0xA7;
// The allocator writes its own list pointers into the first bytes of a freed block.
constexpr std::size_t kAllocatorWords = 16;

// How many bytes of [address + kAllocatorWords, address + size) still hold the mark. `scratch`
// is allocated by the caller beforehand, so that reading allocates nothing.
std::size_t marks_left(std::uintptr_t address, std::size_t size,
                       std::vector<std::uint8_t>& scratch) {
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    const ssize_t got = ::pread(mem, scratch.data(), size, static_cast<off_t>(address));
    ::close(mem);
    EXPECT_EQ(got, static_cast<ssize_t>(size));
    std::size_t left = 0;
    for (std::size_t i = kAllocatorWords; i < size; ++i) {
        left += scratch[i] == kMark ? 1 : 0;
    }
    return left;
}

struct ReleaseCase {
    const char* name;
    std::size_t size;
    // Makes a block of `size` bytes full of the mark and releases it; returns where it was.
    std::uintptr_t (*release)(std::size_t size);
};

std::uintptr_t with_free(std::size_t size) {
    void* block = std::malloc(size);
    std::memset(block, kMark, size);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    return at;
}

std::uintptr_t with_delete(std::size_t size) {
    auto* block = new char[size];
    std::memset(block, kMark, size);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    delete[] block;
    return at;
}

// A string that grows leaves its earlier buffer behind.
std::uintptr_t with_growing_string(std::size_t size) {
    std::string text(size, static_cast<char>(kMark));
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    text.append(size * 4, 'x');
    std::memset(text.data(), 0, text.size());  // the new buffer is not what is looked at
    return at;
}

// realloc that cannot grow in place (a neighbour is in the way) moves the block.
std::uintptr_t with_realloc(std::size_t size) {
    void* block = std::malloc(size);
    void* neighbour = std::malloc(64);
    std::memset(block, kMark, size);
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    void* grown = std::realloc(block, size * 8);
    EXPECT_NE(grown, nullptr);
    std::memset(grown, 0, size * 8);
    std::free(grown);
    std::free(neighbour);
    return at;
}

TEST(WipeOnFree, ReleasedHeapBlocksKeepNoneOfTheirBytes) {
    if (!kWipingFree) {
        GTEST_SKIP() << "the sanitizer's allocator is in use";
    }
    const ReleaseCase cases[] = {
        {"free, small", 40, with_free},
        {"free, a page", 4096, with_free},
        {"free, 100 KiB", 100 << 10, with_free},
        {"delete[]", 700, with_delete},
        {"a string that grows", 300, with_growing_string},
        {"realloc that moves", 500, with_realloc},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> scratch(c.size);
        const std::uintptr_t at = c.release(c.size);
        EXPECT_EQ(marks_left(at, c.size, scratch), 0u);
    }
}

TEST(WipeOnFree, ReallocKeepsTheContentAndShrinkingKeepsTheBlock) {
    auto* block = static_cast<unsigned char*>(std::malloc(300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i) {
        block[i] = static_cast<unsigned char>(i * 7);
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, 100000));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
    }
    auto* shrunk = static_cast<unsigned char*>(std::realloc(grown, 10));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(shrunk[i], static_cast<unsigned char>(i * 7)) << i;
    }
    EXPECT_EQ(std::realloc(shrunk, 0), nullptr);
    void* fresh = std::realloc(nullptr, 16);
    EXPECT_NE(fresh, nullptr);
    std::free(fresh);
}

}  // namespace
