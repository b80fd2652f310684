#include "ui/async_ops/worker_threads.h"

#include <algorithm>
#include <utility>

namespace dolbrix {

WorkerThreads::~WorkerThreads() {
    for (Entry& entry : entries_) {
        if (entry.thread.joinable()) {
            entry.thread.join();
        }
    }
}

void WorkerThreads::launch(std::function<void()> body) {
    reap_ended();
    auto done = std::make_shared<std::atomic<bool>>(false);
    entries_.reserve(entries_.size() + 1);  // so that pushing the started thread cannot throw
    SecureThread thread([body = std::move(body), done]() mutable {
        body();
        body = nullptr;  // what the work captured goes before the thread counts as ended
        done->store(true, std::memory_order_release);
    });
    entries_.push_back(Entry{std::move(thread), std::move(done)});
}

std::size_t WorkerThreads::running() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [](const Entry& e) { return !e.done->load(std::memory_order_acquire); }));
}

void WorkerThreads::reap_ended() {
    auto ended = std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) {
        return !e.done->load(std::memory_order_acquire);
    });
    for (auto it = ended; it != entries_.end(); ++it) {
        it->thread.join();  // at most the last few instructions of the thread remain
    }
    entries_.erase(ended, entries_.end());
}

}  // namespace dolbrix
