#pragma once
// The save-loop helper (save_loop_helper.cpp) as a process that the kill tests start, read line
// by line, and kill.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dolbrix::testing {

using Clock = std::chrono::steady_clock;

// The helper process with its standard output on a pipe, read line by line.
class SaveLoop {
  public:
    // `named`: the helper's saves use a named temporary file, as where the folder cannot make
    // unnamed ones.
    // `loop`: the loop of format-2 changes to run (save_loop_content.h), or empty for the
    // format-1 saves of one new file each.
    SaveLoop(const std::filesystem::path& vault, const std::string& password,
             const std::filesystem::path& scratch, bool named, const std::string& loop = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const std::string v = vault.string(), s = scratch.string();
            const char* how = named ? "named" : "unnamed";
            if (loop.empty()) {
                ::execl(DOLBRIX_SAVE_LOOP_HELPER, DOLBRIX_SAVE_LOOP_HELPER, v.c_str(),
                        password.c_str(), s.c_str(), how, static_cast<char*>(nullptr));
            } else {
                ::execl(DOLBRIX_SAVE_LOOP_HELPER, DOLBRIX_SAVE_LOOP_HELPER, v.c_str(),
                        password.c_str(), s.c_str(), how, loop.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~SaveLoop() {
        kill();
        ::close(out_);
    }

    // The next line, or "" at end of output or when `deadline` passes.
    std::string next_line(Clock::time_point deadline) {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return "";
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                return "";
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// What the helper said: the numbers of the last save begun and the last save done.
struct Progress {
    int begun = -1;
    int done = -1;
    void take(const std::string& line) {
        if (line.rfind("begin ", 0) == 0) {
            begun = std::stoi(line.substr(6));
        } else if (line.rfind("done ", 0) == 0) {
            done = std::stoi(line.substr(5));
        }
    }
};

}  // namespace dolbrix::testing
