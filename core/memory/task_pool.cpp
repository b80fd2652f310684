/*
 * Hands out numbered jobs from one counter under a mutex, which is released while a job runs. A
 * run publishes its batch, wakes the workers, draws jobs itself and waits until none is running.
 * One condition variable carries new work, finished work and closing.
 */
#include "core/memory/task_pool.h"

#include <system_error>
#include <utility>

namespace dolbrix {

TaskPool::TaskPool(std::size_t threads) {
    for (std::size_t k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this, k] { work(k + 1); });
        } catch (const std::system_error&) {
            break;  // fewer helpers: the caller does the rest
        }
    }
}

TaskPool::~TaskPool() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
}

void TaskPool::take_jobs(std::unique_lock<std::mutex>& hold, std::size_t worker) {
    while (next_ < count_) {
        const std::size_t i = next_++;
        ++running_;
        const auto* job = job_;
        hold.unlock();
        try {
            (*job)(i, worker);
        } catch (...) {
            hold.lock();
            if (!failure_) {
                failure_ = std::current_exception();
            }
            // Jobs not yet drawn are dropped: if job 2 of 10 throws while 3 runs, next_ goes from
            // 4 to 10.
            next_ = count_;
            --running_;
            continue;
        }
        hold.lock();
        --running_;
    }
}

void TaskPool::work(std::size_t worker) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::size_t seen = 0;
    for (;;) {
        changed_.wait(hold, [&] { return closing_ || (batch_ != seen && next_ < count_); });
        if (closing_) {
            return;
        }
        seen = batch_;
        take_jobs(hold, worker);
        changed_.notify_all();
    }
}

void TaskPool::run(std::size_t count, const Job& job) {
    std::unique_lock<std::mutex> hold(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    failure_ = nullptr;
    ++batch_;
    if (count > 1) {
        changed_.notify_all();
    }
    // The lock has been held since next_ became 0, so the caller draws job 0.
    take_jobs(hold, 0);
    changed_.wait(hold, [&] { return running_ == 0; });
    job_ = nullptr;
    // A worker that wakes late finds 0 < 0 false and sleeps on, without touching the cleared job_.
    count_ = 0;
    next_ = 0;
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

}  // namespace dolbrix
