#pragma once
// How far a long operation has come, counted in the bytes it reads, compresses, encrypts or
// writes, for whoever shows it. Only a display: a report that fails is dropped, never the work.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace dolbrix {

// Told the bytes of work done so far and the bytes of work the operation has in all. Called on
// a working thread, never two calls at once; `done` never shrinks.
using ProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Told that a step has finished `bytes` more bytes of its work; the layers below call it, from
// any of their threads.
using BytesDone = std::function<void(std::size_t bytes)>;

// Adds up the steps of one operation, which may finish on several threads at once, into one
// figure that only grows and never passes `total`.
class ProgressCounter {
  public:
    ProgressCounter(ProgressReport report, std::uint64_t total)
        : report_(std::move(report)), total_(total) {}
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;

    void add(std::uint64_t bytes) noexcept {
        if (!report_) {
            return;
        }
        const std::lock_guard<std::mutex> hold(mutex_);
        done_ = std::min(total_, done_ + std::min(bytes, total_));
        try {
            report_(done_, total_);
        } catch (...) {
            // Nothing shows this step; the work goes on.
        }
    }
    // A step callback that adds to this counter; valid while the counter lives. Empty when
    // nobody watches, so the layers below skip their counting.
    BytesDone step() {
        if (!report_) {
            return {};
        }
        return [this](std::size_t bytes) { add(bytes); };
    }

  private:
    ProgressReport report_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::mutex mutex_;
};

}  // namespace dolbrix
