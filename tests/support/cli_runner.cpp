/*
 * Starts the CLI binary in a forked child and hands back what it printed and how it ended. The
 * constructor points the child's standard streams at /dev/null and two pipes; finish() drains both
 * pipes, closes them and reaps the child. The destructor calls finish() if it has not run yet, so
 * destroying a CliProcess can wait.
 */
#include "support/cli_runner.h"

#include <array>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/vfs_unprivileged.h"

namespace dolbrix::testing {
namespace {

std::string drain(int fd) {
    std::string text;
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, bool unprivileged) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec drops the original pipe ends at execv, while the copies made by dup2 stay open
    // as the CLI's output streams.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Groups go before the user id: once setuid has given up root, setgroups and setgid would
        // be refused.
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 ||
             ::setuid(kUnprivilegedUid) != 0)) {
            ::_exit(126);
        }
        std::vector<std::string> copy = args;
        std::string binary = DOLBRIX_CLI_BINARY;
        std::vector<char*> argv{binary.data()};
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        (void)finish();
    }
}

CliRun CliProcess::finish() {
    CliRun r;
    // Outputs here are small; reading one pipe to its end and then the other cannot block.
    r.out = drain(out_);
    r.err = drain(err_);
    ::close(out_);
    ::close(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor does not finish it twice.
    pid_ = -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

CliRun run_cli(const std::vector<std::string>& args, bool unprivileged) {
    return CliProcess(args, unprivileged).finish();
}

}  // namespace dolbrix::testing
