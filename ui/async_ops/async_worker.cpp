#include "ui/async_ops/async_worker.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

#include "core/error.h"
#include "core/memory/secure_thread.h"
#include "ui/async_ops/worker_threads.h"

namespace dolbrix {
namespace {

// The message text of the exception being handled. Errors of our own and of the standard
// library carry it in what(); a thrown text is its own message; anything else has none that
// we could read.
std::string current_exception_message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : std::string();
    } catch (const QString& text) {
        return text.toStdString();
    } catch (...) {
        return "Unknown error";
    }
}

// The engine's kind of the exception being handled, or none when it is not an engine error.
std::optional<ErrorKind> current_error_kind() noexcept {
    try {
        throw;
    } catch (const Error& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// What the engine found to be the cause of the exception being handled.
ErrorReason current_error_reason() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        return reason_of(e);
    } catch (...) {
        return ErrorReason::unknown;
    }
}

}  // namespace

OperationResult failure_from_current_exception() noexcept {
    try {
        OperationResult failure(false, {}, current_exception_message(), current_error_kind());
        failure.error_reason = current_error_reason();
        return failure;
    } catch (...) {
        // Out of memory while copying the message: still a failure, with an empty text.
        return OperationResult(false, {}, std::string());
    }
}

std::shared_ptr<AsyncWorker> AsyncWorker::create(Operation operation, Callback callback,
                                                 QObject* app_widget) {
    std::shared_ptr<PostTarget> target;
    if (app_widget != nullptr) {
        target = PostTarget::of(app_widget);
    }
    return std::shared_ptr<AsyncWorker>(
        new AsyncWorker(std::move(operation), std::move(callback), std::move(target)));
}

AsyncWorker::AsyncWorker(Operation operation, Callback callback, std::shared_ptr<PostTarget> target)
    : operation_(std::move(operation)),
      callback_(std::move(callback)),
      post_target_(std::move(target)) {}

OperationResult AsyncWorker::run_operation(const Operation& operation) noexcept {
    try {
        if (!operation) {
            return OperationResult(true);
        }
        return OperationResult(true, operation());
    } catch (...) {
        return failure_from_current_exception();
    }
}

void AsyncWorker::start(WorkerThreads* threads) {
    if (started_.exchange(true)) {
        return;
    }
    try {
        if (threads != nullptr) {
            threads->launch([self = shared_from_this()] { self->run(); });
        } else {
            SecureThread([self = shared_from_this()] { self->run(); }).detach();
        }
    } catch (...) {
        // No thread could be made: the caller still gets a failure through the usual road
        // instead of an exception.
        operation_ = nullptr;
        deliver(failure_from_current_exception());
    }
}

std::optional<OperationResult> AsyncWorker::result() const {
    if (!finished()) {
        return std::nullopt;
    }
    return result_;
}

void AsyncWorker::run() noexcept {
    // Background work yields to the UI thread: on two cores a save keeps both busy (Argon2id's
    // lanes, then two compressing threads), and at equal priority the window would stall for
    // tens of milliseconds at a time. Threads this one starts inherit the lower priority.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        (void)::setpriority(PRIO_PROCESS, self, std::min(19, nice + BACKGROUND_NICENESS));
    }
    OperationResult outcome = run_operation(operation_);
    // Let go of the captured inputs (file system, password holder) as soon as the work is done.
    try {
        operation_ = nullptr;
    } catch (...) {
    }
    deliver(std::move(outcome));
}

void AsyncWorker::deliver(OperationResult outcome) noexcept {
    try {
        result_ = outcome;
        // The completion call leaves the worker before finished() turns true: from then on
        // it lives only in the window's queue, which drops it, with all it captured, when the
        // window goes first. Left in the worker it would live as long as this thread's
        // reference does, which may outlast the window and everyone watching.
        Callback callback = std::move(callback_);
        callback_ = nullptr;
        if (callback && post_target_) {
            post_target_->post([callback = std::move(callback), result = std::move(outcome)] {
                callback(result);
            });
        }
    } catch (...) {
        // The post could not be made (out of memory): the outcome is dropped like one whose
        // window is gone; a worker thread must never end with an exception.
    }
    finished_.store(true, std::memory_order_release);
}

}  // namespace dolbrix
