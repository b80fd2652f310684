#pragma once
// One background thread per operation: runs the operation, turns any failure into a result and
// hands the result to the UI thread as a posted call.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "ui/async_ops/operation_result.h"
#include "ui/async_ops/post_target.h"

class QObject;

namespace dolbrix {
class WorkerThreads;
}

namespace dolbrix {

// The failed result of the exception being handled: its message and, for an engine error, its
// kind. For work done on the spot that must be worded as a background operation's failure.
OperationResult failure_from_current_exception() noexcept;

class AsyncWorker : public std::enable_shared_from_this<AsyncWorker> {
  public:
    // Runs on the worker thread; returns the operation's value (std::monostate for none) or
    // throws. Operations capture their inputs, so it takes no arguments.
    using Operation = std::function<OperationData()>;
    // The completion call; runs on the UI thread.
    using Callback = std::function<void(const OperationResult&)>;
    // How much nicer than the program the worker threads run (see run()).
    static constexpr int BACKGROUND_NICENESS = 10;

    // Build on the UI thread. `callback` and `app_widget` may be empty/null: the outcome is then
    // kept in result() only. Workers are always held by std::shared_ptr, since the running
    // thread keeps its worker alive after the creator has let go of it.
    static std::shared_ptr<AsyncWorker> create(Operation operation, Callback callback,
                                               QObject* app_widget);

    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

    // Starts run() on a new thread. With `threads`, the thread belongs to it and is waited for
    // when it is destroyed; without, the thread is detached, nobody joins it and it does not
    // hold up the end of the process. A worker runs once; further calls do nothing.
    void start(WorkerThreads* threads = nullptr);

    // Whether the operation has finished (any thread). It turns true once the completion call
    // has been handed to the window (or dropped), so a finished worker holds no callback.
    bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    // The outcome once finished(); none before.
    std::optional<OperationResult> result() const;

    // The posting target the worker delivers through; progress reports of an operation go
    // through the same target so that they arrive before its completion call.
    const std::shared_ptr<PostTarget>& post_target() const noexcept { return post_target_; }

    // Runs `operation` and turns every failure, of any type, into a failure result carrying
    // the failure's message text. Never throws.
    static OperationResult run_operation(const Operation& operation) noexcept;

  private:
    AsyncWorker(Operation operation, Callback callback, std::shared_ptr<PostTarget> target);
    void run() noexcept;
    // Keeps the outcome, posts the completion call, then marks the worker finished.
    void deliver(OperationResult outcome) noexcept;

    Operation operation_;
    Callback callback_;
    std::shared_ptr<PostTarget> post_target_;  // null when no window was given
    std::optional<OperationResult> result_;    // written once, before finished_ is set
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
};

}  // namespace dolbrix
