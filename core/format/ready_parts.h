#pragma once
// The parts of a stream being written, made ready by worker threads in any order and taken by
// the writer in order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/memory/secure_thread.h"

namespace dolbrix::pieces::detail {

// The parts made ready by the workers, in any order, and taken by the writer in order.
class ReadyParts {
  public:
    // At most `window` parts are handed out beyond the last one written, so that the parts
    // held at once stay bounded however long the stream.
    explicit ReadyParts(std::size_t count, std::size_t window = SIZE_MAX)
        : ready_(count, false), window_(window) {}

    // The next part for a worker to prepare, or none once all are handed out or work stopped.
    std::optional<std::size_t> take() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return next_ >= ready_.size() || next_ - written_ < window_; });
        if (next_ >= ready_.size()) {
            return std::nullopt;
        }
        return next_++;
    }
    // Part `i` has been written and its memory let go.
    void written(std::size_t i) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            written_ = i + 1;
        }
        changed_.notify_all();
    }
    void done(std::size_t i) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            ready_[i] = true;
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr failure) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (!failure_) {
                failure_ = std::move(failure);
            }
            next_ = ready_.size();
        }
        changed_.notify_all();
    }
    // Hands out nothing more: the writer gave up.
    void stop() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            next_ = ready_.size();
        }
        changed_.notify_all();
    }
    // Waits until part `i` is ready; throws a worker's failure.
    void wait_for(std::size_t i) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return failure_ || ready_[i]; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> ready_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    const std::size_t window_;
    std::exception_ptr failure_;
};

// Up to `count` threads preparing parts with `prepare(i)` (which may throw: the failure goes to
// the writer), stopped and joined on every way out, a failed write included, before the parts
// they fill go away. Where no thread can be had there are none, and the writer prepares each
// part itself.
class PartWorkers {
  public:
    template <class Prepare>
    PartWorkers(ReadyParts& ready, std::size_t count, Prepare prepare) : ready_(ready) {
        const auto work = [&ready, prepare] {
            while (const auto i = ready.take()) {
                try {
                    prepare(*i);
                    ready.done(*i);
                } catch (...) {
                    ready.fail(std::current_exception());
                    return;
                }
            }
        };
        for (std::size_t k = 0; k < count; ++k) {
            try {
                threads_.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~PartWorkers() {
        ready_.stop();
        for (auto& t : threads_) {
            t.join();
        }
    }
    PartWorkers(const PartWorkers&) = delete;
    PartWorkers& operator=(const PartWorkers&) = delete;
    bool none() const noexcept { return threads_.empty(); }

  private:
    ReadyParts& ready_;
    std::vector<SecureThread> threads_;
};

}  // namespace dolbrix::pieces::detail
