#include "core/memory/stack_wipe.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/memory/secure_buffer.h"

// The plain stores below the caller's frame are not the program's memory accesses that
// AddressSanitizer should check: that memory belongs to no live object.
#if defined(__SANITIZE_ADDRESS__)
#define DOLBRIX_STACK_WIPE_UNCHECKED __attribute__((no_sanitize("address")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOLBRIX_STACK_WIPE_UNCHECKED __attribute__((no_sanitize("address")))
#endif
#endif
#if !defined(DOLBRIX_STACK_WIPE_UNCHECKED)
#define DOLBRIX_STACK_WIPE_UNCHECKED
#endif

namespace dolbrix {
namespace {

// Room for the calls that wipe whole pages (wipe_written_pages keeps a 16 KiB window of page
// flags) and the system calls under them, left between this frame and what they wipe.
constexpr std::uintptr_t kCallRoom = 32 * 1024;

std::uintptr_t page_size() noexcept {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// The lowest address from which [address, top) is mapped, at `low` or above: a main thread's
// stack is mapped only as deep as it has ever grown. Not inlined, so that its window of flags
// lies below the wiping frame, in what is wiped.
[[gnu::noinline]] std::uintptr_t mapped_from(std::uintptr_t low, std::uintptr_t top,
                                             std::uintptr_t page) noexcept {
    constexpr std::uintptr_t kWindowPages = 4096;  // a thread's whole stack at one look, mostly
    unsigned char flags[kWindowPages];
    std::uintptr_t from = top;
    while (from > low) {
        const std::uintptr_t step = std::min(from - low, kWindowPages * page);
        if (::mincore(reinterpret_cast<void*>(from - step), step, flags) == 0) {
            from -= step;
            continue;
        }
        // A gap in this window: page by page down to it.
        while (from > low && ::mincore(reinterpret_cast<void*>(from - page), page, flags) == 0) {
            from -= page;
        }
        break;
    }
    return from;
}

// The last bytes that vector instructions moved (a copy, an inflate, a tag) stay in the vector
// registers, and the next lazily bound call or signal saves all of them on the stack: cleared
// here, after the wipe's own last use of them. They are caller-saved, so nobody misses them.
void clear_vector_registers() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        // Registers 16 to 31 exist only with AVX-512; code built without it never keeps
        // anything in them.
        asm volatile(
            "vpxord %zmm16, %zmm16, %zmm16\n\tvpxord %zmm17, %zmm17, %zmm17\n\t"
            "vpxord %zmm18, %zmm18, %zmm18\n\tvpxord %zmm19, %zmm19, %zmm19\n\t"
            "vpxord %zmm20, %zmm20, %zmm20\n\tvpxord %zmm21, %zmm21, %zmm21\n\t"
            "vpxord %zmm22, %zmm22, %zmm22\n\tvpxord %zmm23, %zmm23, %zmm23\n\t"
            "vpxord %zmm24, %zmm24, %zmm24\n\tvpxord %zmm25, %zmm25, %zmm25\n\t"
            "vpxord %zmm26, %zmm26, %zmm26\n\tvpxord %zmm27, %zmm27, %zmm27\n\t"
            "vpxord %zmm28, %zmm28, %zmm28\n\tvpxord %zmm29, %zmm29, %zmm29\n\t"
            "vpxord %zmm30, %zmm30, %zmm30\n\tvpxord %zmm31, %zmm31, %zmm31\n\t");
    }
    if (__builtin_cpu_supports("avx")) {
        asm volatile("vzeroall" ::
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        asm volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
            "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
            "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
            "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
            "pxor %%xmm15, %%xmm15\n\t" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                  "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}

#if defined(__GLIBC__)
// A stream's buffer keeps what was last written through it, after it went out.
void wipe_output_buffer(std::FILE* stream) noexcept {
    // Only once nothing is pending, or the C library would write the zeros at exit.
    if (std::fflush(stream) == 0 && stream->_IO_buf_base != nullptr &&
        stream->_IO_buf_end > stream->_IO_buf_base) {
        secure_wipe(stream->_IO_buf_base,
                    static_cast<std::size_t>(stream->_IO_buf_end - stream->_IO_buf_base));
    }
}
#else
void wipe_output_buffer(std::FILE*) noexcept {}
#endif

// The calling thread's stack's low end, or 0.
std::uintptr_t own_stack_low() noexcept {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) {
        return 0;
    }
    void* low = nullptr;
    std::size_t size = 0;
    const int got = ::pthread_attr_getstack(&attr, &low, &size);
    ::pthread_attr_destroy(&attr);
    return got == 0 ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

}  // namespace

// The part of the wipe that calls: every page ever written between the stack's low end (`low`,
// or the C library's word for it when 0) and `kCallRoom` below `top`, where the frames of these
// calls lie; then the vector registers. Returns where the rest, up to `top`, is to be
// overwritten by stores alone: a page boundary, from which everything up to `top` is mapped.
extern "C" [[gnu::visibility("hidden"), gnu::used]] std::uintptr_t dolbrix_wipe_written_stack(
    std::uintptr_t low, std::uintptr_t top) noexcept {
    const std::uintptr_t page = page_size();
    if (low == 0) {
        low = own_stack_low();
    }
    low = (low + page - 1) & ~(page - 1);
    const std::uintptr_t top_page = top & ~(page - 1);
    if (low == 0 || top_page <= low) {
        return top_page;
    }
    const std::uintptr_t cut = top_page - low > kCallRoom ? (top - kCallRoom) & ~(page - 1) : low;
    if (cut > low) {
        const std::uintptr_t from = mapped_from(low, cut, page);
        wipe_written_pages(reinterpret_cast<void*>(from), cut - from);
    }
    const std::uintptr_t rest = mapped_from(cut, top_page, page);
    clear_vector_registers();
    return rest;
}

#if defined(__x86_64__)
// Without a frame of its own, so that nothing of it stays behind: the calls' part first, then
// every word from where it says up to the return address overwritten by one string store,
// which needs no stack (a signal arriving meanwhile leaves its frame in what is still to be
// overwritten, or only the interrupted registers in what already was).
[[gnu::naked]] void wipe_stack_below_caller(std::uintptr_t) noexcept {
    asm volatile(
        "mov %rsp, %rsi\n\t"  // top: where the return address lies
        "sub $8, %rsp\n\t"    // the call needs the stack aligned to 16
        "call dolbrix_wipe_written_stack\n\t"
        "add $8, %rsp\n\t"
        "mov %rax, %rdi\n\t"
        "mov %rsp, %rcx\n\t"
        "sub %rdi, %rcx\n\t"
        "shr $3, %rcx\n\t"
        "xor %eax, %eax\n\t"
        "cld\n\t"
        "rep stosq\n\t"
        "ret\n\t");
}
#elif defined(__aarch64__)
// Here the rest is overwritten by plain stores from this function's own frame, whose few words
// of padding may keep what lay there before.
[[gnu::noinline]] DOLBRIX_STACK_WIPE_UNCHECKED void wipe_stack_below_caller(
    std::uintptr_t low) noexcept {
    std::uintptr_t top = 0;
    asm volatile("mov %0, sp" : "=r"(top));
    auto* word = reinterpret_cast<volatile std::uint64_t*>(dolbrix_wipe_written_stack(low, top));
    for (auto* const end = reinterpret_cast<volatile std::uint64_t*>(top); word < end; ++word) {
        *word = 0;
    }
}
#else
#error "wiping a thread's stack is not written for this processor"
#endif

void wipe_at_exit() noexcept {
    wipe_output_buffer(stdout);
    wipe_output_buffer(stderr);
    wipe_stack_below_caller(0);
}

}  // namespace dolbrix
