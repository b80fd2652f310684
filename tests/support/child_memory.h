#pragma once
// Measuring what one piece of work costs in memory: it runs in a child process of its own, so
// that the peak resident size it reaches is its own and not the test process's history. The
// child hands back what the work filled in (plain data, copied through a pipe) and the growth of
// its peak resident size while the work ran.

#include <functional>
#include <type_traits>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dolbrix::testing {

template <class Report>
struct ChildRun {
    bool reported = false;  // false: the child could not be started or died without a word
    long growth_kib = -1;   // peak resident memory above that at the start of the work
    Report report{};
};

inline long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` in a forked child and waits for it. The work must not throw.
template <class Report>
ChildRun<Report> run_in_child(const std::function<void(Report&)>& work) {
    static_assert(std::is_trivially_copyable_v<ChildRun<Report>>, "the report crosses a pipe");
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ChildRun<Report> run;
        run.reported = true;
        const long before = peak_rss_kib();
        work(run.report);
        run.growth_kib = peak_rss_kib() - before;
        const bool sent = ::write(fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    ChildRun<Report> run;
    if (pid < 0 || ::read(fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) {
        run = {};
    }
    ::close(fds[0]);
    if (pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return run;
}

}  // namespace dolbrix::testing
