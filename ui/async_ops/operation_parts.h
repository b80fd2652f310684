#pragma once
// The parts every vault operation of AsyncOperations is built from, shared by its source files:
// progress reports posted ahead of the completion call, the typed completion call, the check for
// an open vault and the byte figure of a run of steps.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/post_target.h"

namespace dolbrix::operation_parts {

// Posts progress reports of one operation through the same target as its completion call, so
// that they arrive first. The values are copied when the report is posted.
class Reporter {
  public:
    explicit Reporter(std::shared_ptr<PostTarget> target) : target_(std::move(target)) {}

    void text(const AsyncOperations::TextStatus& status, const QString& message) const {
        if (status) {
            target_->post([status, message] { status(message); });
        }
    }
    void count(const AsyncOperations::CountStatus& status, int current, int total) const {
        if (status) {
            target_->post([status, current, total] { status(current, total); });
        }
    }

  private:
    std::shared_ptr<PostTarget> target_;
};

// The worker's record turned into the operation's own result kind for the caller.
template <class R>
AsyncWorker::Callback typed(AsyncOperations::Done<R> callback) {
    if (!callback) {
        return {};
    }
    return [callback = std::move(callback)](const OperationResult& record) {
        callback(R::from(record));
    };
}

inline VirtualFileSystem& require(const std::shared_ptr<VirtualFileSystem>& vfs) {
    if (!vfs) {
        throw std::invalid_argument("No open vault");
    }
    return *vfs;
}

// Has the file system tell the meter how far an operation is while it runs, and nobody once it
// has ended, however it ends. The operation is a run of steps (one file each for add and
// extract), each weighing its size, counted as at least one byte so that empty files still move
// the figure; the first step starts at once.
class Watched {
  public:
    Watched(VirtualFileSystem& fs, std::shared_ptr<ProgressMeter> meter,
            const std::vector<std::uint64_t>& sizes = {1})
        : fs_(fs), meter_(std::move(meter)) {
        for (const std::uint64_t size : sizes) {
            weights_.push_back(static_cast<double>(std::max<std::uint64_t>(size, 1)));
            whole_ += weights_.back();
        }
        _start();
    }
    ~Watched() { fs_.set_progress({}); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // The current step is done; the next one starts.
    void next() {
        if (step_ < weights_.size()) {
            before_ += weights_[step_++];
        }
        _start();
    }
    // All done: 100 % once anything is shown.
    void finish() const {
        if (meter_) {
            meter_->finish();
        }
    }

  private:
    // The engine's byte counts of the current step, turned into the fraction of the whole.
    void _start() {
        if (!meter_ || step_ >= weights_.size()) {
            fs_.set_progress({});
            return;
        }
        fs_.set_progress([meter = meter_, before = before_, weight = weights_[step_],
                          whole = whole_](std::uint64_t done, std::uint64_t total) {
            const double part =
                total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
            meter->update((before + weight * part) / whole);
        });
    }

    VirtualFileSystem& fs_;
    std::shared_ptr<ProgressMeter> meter_;
    std::vector<double> weights_;
    double whole_ = 0.0;
    double before_ = 0.0;
    std::size_t step_ = 0;
};

}  // namespace dolbrix::operation_parts
