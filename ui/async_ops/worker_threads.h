#pragma once
// The threads of background work, owned instead of detached: whoever holds a WorkerThreads
// (the operations façade of a window) waits in its destructor for every thread it started, so
// no worker can outlive the objects it reports to or run on into the process's exit.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "core/memory/secure_thread.h"

namespace dolbrix {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    // Waits for every thread still running.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `body` on a new thread. Threads that have ended are joined first, so the list holds
    // only the ones that may still run. Throws std::system_error when no thread can be made.
    // Call from one thread only (the UI thread), never from a thread it started.
    void launch(std::function<void()> body);

    // How many started threads have not yet been seen to end.
    std::size_t running() const noexcept;

  private:
    struct Entry {
        SecureThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_ended();

    std::vector<Entry> entries_;
};

}  // namespace dolbrix
