#pragma once
// A few worker threads (SecureThreads, so their stacks are wiped) that run numbered jobs with
// the caller's thread: `run(count, job)` calls job(0, w) .. job(count - 1, w), each once, spread
// over the workers and the caller, and returns when all have returned. `w` says which thread
// runs it (0 the caller, up to threads()), so that a job can reuse that thread's buffers; job 0 is
// always the caller's, so work that must stay on the caller's thread goes there. The first
// failure stops the jobs not yet begun and is thrown from `run`. Where no thread can be had, the
// caller runs every job itself.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "core/memory/secure_thread.h"

namespace dolbrix {

class TaskPool {
  public:
    // `threads` workers besides the caller (0: the caller alone).
    explicit TaskPool(std::size_t threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Not reentrant: one run at a time, from one thread.
    using Job = std::function<void(std::size_t i, std::size_t worker)>;
    void run(std::size_t count, const Job& job);
    std::size_t threads() const noexcept { return threads_.size(); }

  private:
    void work(std::size_t worker);
    // Runs jobs of the current batch until none is left.
    void take_jobs(std::unique_lock<std::mutex>& hold, std::size_t worker);

    std::mutex mutex_;
    std::condition_variable changed_;
    const Job* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t running_ = 0;
    std::size_t batch_ = 0;  // counts the runs, so a worker joins each once
    bool closing_ = false;
    std::exception_ptr failure_;
    std::vector<SecureThread> threads_;
};

}  // namespace dolbrix
