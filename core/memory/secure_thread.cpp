#include "core/memory/secure_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/memory/secure_buffer.h"
#include "core/memory/stack_wipe.h"

namespace dolbrix {

struct SecureThread::Control {
    std::unique_ptr<Work> work;
    std::uint8_t* mapping = nullptr;  // the guard page, then the stack
    std::uintptr_t low = 0;           // the stack's low end, above the guard page
    pthread_t thread{};
    std::atomic<bool> finished{false};  // the work is done and the stack below wiped
};

namespace {

// The thread that ends the process runs the exit handlers on its stack, below the frames of
// the work it did: wiped there, with the C library's output buffers.
[[maybe_unused]] const bool kWipedAtExit = std::atexit([] { wipe_at_exit(); }) == 0;

std::size_t page_size() noexcept {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// As large as the C library would make a thread's stack (the stack limit, commonly 8 MiB).
std::size_t stack_size() noexcept {
    static const std::size_t size = [] {
        std::size_t bytes = 0;
        pthread_attr_t attr;
        if (::pthread_getattr_default_np(&attr) == 0) {
            (void)::pthread_attr_getstacksize(&attr, &bytes);
            ::pthread_attr_destroy(&attr);
        }
        bytes = std::max<std::size_t>(bytes, PTHREAD_STACK_MIN);
        return (bytes + page_size() - 1) & ~(page_size() - 1);
    }();
    return size;
}

[[noreturn]] void throw_errno(int error) {
    throw std::system_error(error, std::generic_category(), "cannot start a thread");
}

// Stacks wiped after their thread ended, kept for the next threads: mapping a fresh one and
// unmapping it again costs a start more than the thread's start itself. At most a few are kept,
// each with only the pages its thread touched resident, and those zero. Never destroyed.
struct SpareStacks {
    static constexpr std::size_t kMost = 16;
    std::mutex lock;
    std::vector<std::uint8_t*> mappings;
};

SpareStacks& spare_stacks() {
    static SpareStacks* const all = new SpareStacks;
    return *all;
}

std::size_t mapping_size() noexcept {
    return page_size() + stack_size();  // the guard page, then the stack
}

// A stack for a new thread: a spare one, or a new mapping with its guard page, left out of
// core dumps. None (nullptr) when the kernel refuses.
std::uint8_t* take_stack() noexcept {
    {
        SpareStacks& spare = spare_stacks();
        const std::lock_guard<std::mutex> hold(spare.lock);
        if (!spare.mappings.empty()) {
            std::uint8_t* const mapping = spare.mappings.back();
            spare.mappings.pop_back();
            return mapping;
        }
    }
    void* mapping = ::mmap(nullptr, mapping_size(), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    // Neither is needed for the thread to run: a stack without its guard page or in a core
    // dump is still a stack.
    (void)::mprotect(mapping, page_size(), PROT_NONE);
    (void)::madvise(mapping, mapping_size(), MADV_DONTDUMP);
    return static_cast<std::uint8_t*>(mapping);
}

// Every page of the stack ever written is wiped (its thread's last frames, its thread-local
// storage), then the stack is kept for the next thread or unmapped.
void give_back_stack(std::uint8_t* mapping) noexcept {
    wipe_written_pages(mapping, mapping_size());
    {
        SpareStacks& spare = spare_stacks();
        const std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.mappings.size() < SpareStacks::kMost) {
            try {
                spare.mappings.push_back(mapping);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    ::munmap(mapping, mapping_size());
}

// The thread has ended: its stack goes back, its record away.
void release(SecureThread::Control* control) noexcept {
    give_back_stack(control->mapping);
    delete control;
}

// Detached threads, until a thread start after their end joins and releases them. Never
// destroyed: a detached thread may outlive the static objects.
struct Detached {
    std::mutex lock;
    std::vector<SecureThread::Control*> threads;
};

Detached& detached() {
    static Detached* const all = new Detached;
    return *all;
}

void release_ended_detached() {
    Detached& all = detached();
    const std::lock_guard<std::mutex> hold(all.lock);
    const auto ended = std::stable_partition(
        all.threads.begin(), all.threads.end(), [](const SecureThread::Control* c) {
            return !c->finished.load(std::memory_order_acquire);
        });
    for (auto it = ended; it != all.threads.end(); ++it) {
        ::pthread_join((*it)->thread, nullptr);  // at most its last few instructions remain
        release(*it);
    }
    all.threads.erase(ended, all.threads.end());
}

}  // namespace

// The thread's start: the work, what it captured, then everything it wrote below this frame.
extern "C" void* dolbrix_secure_thread_start(void* arg) noexcept {
    auto* const control = static_cast<SecureThread::Control*>(arg);
    control->work->run();
    control->work.reset();
    wipe_stack_below_caller(control->low);
    control->finished.store(true, std::memory_order_release);
    return nullptr;
}

SecureThread::SecureThread(std::unique_ptr<Work> work) {
    release_ended_detached();
    auto control = std::make_unique<Control>();
    control->work = std::move(work);
    control->mapping = take_stack();
    if (control->mapping == nullptr) {
        throw_errno(ENOMEM);
    }
    control->low = reinterpret_cast<std::uintptr_t>(control->mapping + page_size());
    pthread_attr_t attr;
    int error = ::pthread_attr_init(&attr);
    if (error == 0) {
        error = ::pthread_attr_setstack(&attr, control->mapping + page_size(), stack_size());
        if (error == 0) {
            error = ::pthread_create(&control->thread, &attr, dolbrix_secure_thread_start,
                                     control.get());
        }
        ::pthread_attr_destroy(&attr);
    }
    if (error != 0) {
        give_back_stack(control->mapping);
        throw_errno(error);
    }
    control_ = control.release();
}

SecureThread& SecureThread::operator=(SecureThread&& other) noexcept {
    if (joinable()) {
        std::terminate();  // as std::thread: a running thread is never dropped silently
    }
    control_ = std::exchange(other.control_, nullptr);
    return *this;
}

SecureThread::~SecureThread() {
    if (joinable()) {
        std::terminate();
    }
}

void SecureThread::join() noexcept {
    assert(joinable() && !::pthread_equal(control_->thread, ::pthread_self()));
    ::pthread_join(control_->thread, nullptr);
    release(std::exchange(control_, nullptr));
}

void SecureThread::detach() noexcept {
    assert(joinable());
    Detached& all = detached();
    {
        const std::lock_guard<std::mutex> hold(all.lock);
        try {
            all.threads.push_back(control_);
            control_ = nullptr;
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    // No room to keep it: the thread wipes its stack all the same, but the mapping stays.
    ::pthread_detach(control_->thread);
    control_ = nullptr;
}

}  // namespace dolbrix
