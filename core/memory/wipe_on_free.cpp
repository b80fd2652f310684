// Every heap block this process frees is overwritten with zeros first.
//
// The engine keeps what it knows to be secret in cleansing buffers, but copies it cannot reach
// pass through other code: Qt turns a stored file's name into UTF-16 strings to lay out and
// paint a row, a label keeps a status text, the JSON parser echoes each token into a buffer of
// its own. Freed without wiping, such a block keeps its bytes in the heap after log-out. Linked
// into the programs (not into the engine library), these definitions replace the C library's
// free and realloc for the whole process, Qt and the C++ library included.
//
// Not in sanitizer builds: the sanitizers bring their own allocator and keep freed blocks in a
// quarantine of their own.

#include <malloc.h>

#include <cstddef>
#include <cstring>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DOLBRIX_NO_WIPE_ON_FREE
#endif
#endif
#else
#define DOLBRIX_NO_WIPE_ON_FREE
#endif

#if !defined(DOLBRIX_NO_WIPE_ON_FREE)

extern "C" {
// The C library's own entry points, which these definitions hand the work to.
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// glibc marks a block that it mapped on its own with bit 1 of the size word in front of it;
// freeing one unmaps it, so its pages leave the process and need no wiping (wiping them would
// only fault in pages that were never written).
bool is_separate_mapping(const void* block) noexcept {
    std::size_t size_word = 0;
    std::memcpy(&size_word, static_cast<const char*>(block) - sizeof(size_word), sizeof(size_word));
    return (size_word & 2) != 0;
}

void wipe_block(void* block) noexcept {
    if (!is_separate_mapping(block)) {
        // explicit_bzero, not memset: the stores must survive although the block dies next.
        explicit_bzero(block, malloc_usable_size(block));
    }
}

}  // namespace

extern "C" {

void free(void* block) {
    if (block != nullptr) {
        wipe_block(block);
    }
    __libc_free(block);
}

// The C library's realloc frees the old block internally when it moves it, past `free`: a
// growing string would leave each earlier copy behind. Moving is done here instead.
void* realloc(void* block, std::size_t size) {
    if (block == nullptr) {
        return __libc_malloc(size);
    }
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    if (size <= usable) {
        return block;  // shrinking keeps the block; its tail is wiped when it is freed
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr) {
        return nullptr;  // the old block stays valid, as realloc promises
    }
    std::memcpy(moved, block, usable);
    free(block);
    return moved;
}

}  // extern "C"

#endif
