#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/format/pieces.h"
#include "core/format/pieces_parts.h"

namespace dolbrix::pieces {
namespace {

// The parts made ready by the workers, in any order, and taken by the writer in order.
class ReadyParts {
  public:
    explicit ReadyParts(std::size_t count) : ready_(count, false) {}

    // The next part for a worker to prepare, or none once all are handed out or work stopped.
    std::optional<std::size_t> take() {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (next_ >= ready_.size()) {
            return std::nullopt;
        }
        return next_++;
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
        const std::lock_guard<std::mutex> hold(mutex_);
        next_ = ready_.size();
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
    std::exception_ptr failure_;
};

}  // namespace

PieceCache stream_pieces(ByteView head, ByteView blob, const std::vector<std::size_t>& cuts,
                         const PieceCache* cache, const std::function<void(ByteView)>& emit,
                         const BytesDone& written) {
    std::vector<Plan::Part> parts = detail::parts_of(head, blob, cuts);
    ReadyParts ready(parts.size());
    const auto work = [&] {
        while (const auto i = ready.take()) {
            try {
                Plan::Part& part = parts[*i];
                if (!detail::look_up(part, detail::raw_of(part, head, blob), cache)) {
                    detail::compress_part(part, part.in_head ? head : blob);
                }
                ready.done(*i);
            } catch (...) {
                ready.fail(std::current_exception());
                return;
            }
        }
    };
    std::vector<std::thread> workers;
    // Joined on every way out, a failed write included, before the parts they fill go away.
    struct Join {
        ReadyParts& ready;
        std::vector<std::thread>& workers;
        ~Join() {
            ready.stop();
            for (auto& t : workers) {
                t.join();
            }
        }
    } join{ready, workers};
    for (std::size_t k = 0; k < detail::kWorkers && k < parts.size(); ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer workers, or the writer prepares every part itself below
        }
    }
    if (workers.empty()) {
        work();
    }

    detail::emit_start(emit);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ready.wait_for(i);
        const ByteView raw = detail::raw_of(parts[i], head, blob);
        detail::emit_part(parts[i], raw, emit);
        if (written) {
            written(raw.size());
        }
    }
    detail::emit_end(detail::adler_of_parts(parts), emit);

    return detail::cache_of_parts(parts);
}

}  // namespace dolbrix::pieces
