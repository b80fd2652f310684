#pragma once
// Files that are no regular files, for the tests that hand them to the program as a vault or as
// a file to add: a FIFO (whose open would wait for a writer), a character device (/dev/null)
// and a bound unix socket (which cannot be opened at all); and a watchdog that ends a test that
// waits on one instead of refusing it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dolbrix::testing {

struct SpecialFile {
    const char* what;
    std::filesystem::path path;
};

// A FIFO and a socket made in `dir`, and /dev/null.
inline std::vector<SpecialFile> make_special_files(const std::filesystem::path& dir) {
    const auto fifo = dir / "fifo.vault";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto socket_path = dir / "socket.vault";
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket_path.string();
    EXPECT_LT(text.size(), sizeof address.sun_path);
    text.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(s);  // the socket file stays, bound to nothing
    return {{"FIFO", fifo}, {"character device", "/dev/null"}, {"unix socket", socket_path}};
}

// Ends the process with a message when it is still alive `limit` after it was made: a call that
// waits on a FIFO would otherwise hang the test until the runner's own timeout.
class Watchdog {
  public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(120))
        : thread_([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s: still waiting after %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: started once the members it uses exist
};

}  // namespace dolbrix::testing
