#pragma once
// Waiting for asynchronous work in tests: the event loop keeps running while a test waits, so
// posted calls arrive exactly as they do in the program.

#include <chrono>
#include <functional>
#include <optional>

#include "ui/async_ops/async_worker.h"
#include "ui/async_ops/operation_result.h"

namespace dolbrix::testing {

// Generous: a standard-mode key derivation on a loaded machine takes a few seconds.
inline constexpr std::chrono::milliseconds DEFAULT_WAIT{120000};

// Runs the event loop until `done` holds or `timeout` has passed; returns the last value of
// `done`. Use the result in an assertion: ASSERT_TRUE(spin_until(...)).
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = DEFAULT_WAIT);

// Runs the event loop for the calls that are already queued (and those they queue in turn).
void drain_events();

// Catches the completion call of one background operation: the worker's own record
// (OperationResult) or one of the typed results of the vault operations.
template <class R = OperationResult>
class ResultCatcher {
  public:
    // The completion call to hand to an operation. `before` runs first, inside the call, when
    // given (for example to record the order of calls).
    std::function<void(const R&)> callback(std::function<void()> before = {}) {
        return [this, before = std::move(before)](const R& result) {
            if (before) {
                before();
            }
            ++calls_;
            result_ = result;
        };
    }

    // Runs the event loop until the completion call has arrived.
    bool wait(std::chrono::milliseconds timeout = DEFAULT_WAIT) {
        return spin_until([this] { return result_.has_value(); }, timeout);
    }

    bool arrived() const { return result_.has_value(); }
    int calls() const { return calls_; }
    // The result delivered; call only after wait() returned true.
    const R& result() const { return *result_; }

  private:
    std::optional<R> result_;
    int calls_ = 0;
};

}  // namespace dolbrix::testing
