/*
 * Forks a child that gives up root, runs the task there and sends its text back through a pipe,
 * while the exit code tells what the text means. The parent reads the pipe to its end, then
 * collects the child and turns the code into a return value or an exception. The task works on a
 * copy of the process, so changes to the test's variables are lost; the returned text and changes
 * on disk remain.
 */
#include "support/vfs_unprivileged.h"

#include "core/io/fd_io.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dolbrix::testing {

namespace {

// Exit codes of the child besides 0 (task returned): its text says what went wrong.
constexpr int kTaskThrew = 3;
constexpr int kCannotDrop = 4;

// Leaves through _exit, so the copied test process runs no exit handlers or static destructors and
// does not flush stdio buffers inherited from the parent.
[[noreturn]] void child_main(int out, const std::function<std::string()>& task) {
    if (::geteuid() == 0) {
        // The order matters: changing groups needs root, so the user id goes last. The final
        // geteuid confirms that root is really gone.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGid) != 0 ||
            ::setuid(kUnprivilegedUid) != 0 || ::geteuid() == 0) {
            (void)io::write_all(
                out, as_bytes(std::string("cannot drop privileges: ") + std::strerror(errno)));
            ::_exit(kCannotDrop);
        }
    }
    int code = 0;
    std::string text;
    // Nothing may escape from here, or the child would unwind into its copy of the calling test.
    try {
        text = task();
    } catch (const std::exception& e) {
        text = e.what();
        code = kTaskThrew;
    } catch (...) {
        text = "unknown exception";
        code = kTaskThrew;
    }
    (void)io::write_all(out, as_bytes(text));
    ::close(out);
    ::_exit(code);
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& task) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        child_main(fds[1], task);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reading comes before waitpid because a pipe holds a limited amount: a child with a longer
    // text would block in write and never exit. The end of file arrives only once the parent's own
    // write end is closed too.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code exists only after a normal exit, not when a signal ended the child.
    if (!WIFEXITED(status)) {
        throw std::runtime_error("unprivileged child died");
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return text;
        case kTaskThrew:
            throw std::runtime_error("unprivileged task threw: " + text);
        default:
            throw std::runtime_error("unprivileged child failed: " + text);
    }
}

void give_to_unprivileged(const std::string& path) {
    if (::geteuid() == 0 && ::chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0) {
        throw std::runtime_error("chown failed for " + path + ": " + std::strerror(errno));
    }
}

}  // namespace dolbrix::testing
