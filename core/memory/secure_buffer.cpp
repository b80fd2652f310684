#include "core/memory/secure_buffer.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace dolbrix {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t rounded(std::size_t bytes) noexcept {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocate_large_block(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * kHugePage) {
        throw std::bad_alloc();
    }
    const std::size_t length = rounded(bytes);
    // One huge page more than needed, so that an aligned start lies inside; the ends are given
    // back at once.
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = start + length + kHugePage - (aligned + length);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    // Only advice: without transparent huge pages the block works the same, in small pages.
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void wipe_written_pages(void* start, std::size_t bytes) noexcept {
    auto* const base = static_cast<std::uint8_t*>(start);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Resident pages, a window at a time; a run of them is wiped in one call.
    constexpr std::size_t kWindowPages = 16384;
    unsigned char resident[kWindowPages];
    for (std::size_t pos = 0; pos < bytes; pos += kWindowPages * page) {
        const std::size_t window = std::min(bytes - pos, kWindowPages * page);
        const std::size_t pages = window / page;
        if (::mincore(base + pos, window, resident) != 0) {
            secure_wipe(base + pos, window);  // cannot tell: wipe it all
            continue;
        }
        for (std::size_t i = 0; i < pages;) {
            if ((resident[i] & 1) == 0) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < pages && (resident[end] & 1) != 0) {
                ++end;
            }
            secure_wipe(base + pos + i * page, (end - i) * page);
            i = end;
        }
    }
}

void release_large_block(void* block, std::size_t bytes) noexcept {
    const std::size_t length = rounded(bytes);
    wipe_written_pages(block, length);
    ::munmap(block, length);
}

}  // namespace dolbrix
