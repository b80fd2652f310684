#pragma once
// Threads that leave no secret on their stacks. The program's threads inflate stored files,
// parse the index and derive keys, and each call leaves its locals in the stack's memory after
// it returns; the C library keeps a finished thread's stack for the next thread, unwiped.
//
// A SecureThread runs on a stack the program maps itself (with a guard page below, and left
// out of core dumps), never one the C library keeps. When its work has returned, the thread
// itself wipes every page it wrote below its last frame, so a thread that is not joined at once
// (detached, or ended and joined later) leaves nothing either; the join wipes what remains (the
// last frames, its thread-local storage), and the wiped stack is kept for a later thread (a
// few at most) or unmapped. A detached thread is joined and its stack wiped by the next thread
// start after it has ended, so no stack is held per thread that ever ran.
//
// Use it where std::thread would be, and secure_async where std::async(std::launch::async)
// would be. The process's exit also wipes the exiting thread's stack below (the main thread's
// work in a command-line run) and the C library's output buffers.

#include <cassert>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace dolbrix {

class SecureThread {
  public:
    SecureThread() noexcept = default;
    // Runs `body()` on a new thread. Throws std::system_error when no thread (or no stack for
    // it) can be had. Like std::thread, an exception that escapes `body` ends the process.
    template <class Body>
    requires(!std::is_same_v<std::remove_cvref_t<Body>, SecureThread>) explicit SecureThread(
        Body&& body)
        : SecureThread(
              std::unique_ptr<Work>(new WorkOf<std::decay_t<Body>>(std::forward<Body>(body)))) {}
    SecureThread(SecureThread&& other) noexcept
        : control_(std::exchange(other.control_, nullptr)) {}
    SecureThread& operator=(SecureThread&& other) noexcept;
    // As with std::thread, a thread must be joined or detached before it goes.
    ~SecureThread();

    bool joinable() const noexcept { return control_ != nullptr; }
    // Waits for the thread to end, wipes what is left on its stack and gives the stack back.
    void join() noexcept;
    // Lets the thread run on alone; its stack is wiped and given back by a thread start after
    // it ended.
    void detach() noexcept;

    // The work a thread runs, type-erased (std::function would require a copyable body).
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };
    // A started thread's record: its work, its stack, whether it has ended.
    struct Control;

  private:
    template <class Body>
    struct WorkOf final : Work {
        template <class B>
        explicit WorkOf(B&& b) : body(std::forward<B>(b)) {}
        void run() override { body(); }
        Body body;
    };
    explicit SecureThread(std::unique_ptr<Work> work);

    Control* control_ = nullptr;
};

// The outcome of work on a SecureThread, as std::async(std::launch::async) gives it: get()
// waits and returns or rethrows, and the task waits for its thread when it goes.
template <class R>
class SecureTask {
  public:
    SecureTask() noexcept = default;
    template <class Body>
    requires(!std::is_same_v<std::remove_cvref_t<Body>, SecureTask>) explicit SecureTask(
        Body&& body) {
        std::packaged_task<R()> task(std::forward<Body>(body));
        result_ = task.get_future();
        thread_ = SecureThread([task = std::move(task)]() mutable { task(); });
    }
    SecureTask(SecureTask&&) noexcept = default;
    SecureTask& operator=(SecureTask&& other) noexcept {
        if (this != &other) {
            finish();
            result_ = std::move(other.result_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~SecureTask() { finish(); }

    bool valid() const noexcept { return result_.valid(); }
    R get() {
        assert(valid());
        finish();
        return result_.get();
    }

  private:
    void finish() noexcept {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::future<R> result_;
    SecureThread thread_;
};

// Runs f(args...) on a SecureThread, its arguments copied or moved as std::async does.
template <class F, class... Args>
auto secure_async(F&& f, Args&&... args) {
    using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    return SecureTask<R>(
        [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable -> R {
            return std::invoke(std::move(f), std::move(args)...);
        });
}

}  // namespace dolbrix
