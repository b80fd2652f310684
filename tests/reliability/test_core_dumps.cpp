// Core dumps are off from the program's first step, so that no core file can carry the password
// or a stored file's bytes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/gui/app_entry.h"
#include "ui/gui/interrupt.h"

namespace dolbrix {
namespace {

// The "Max core file size" soft and hard limits of a process, as /proc shows them.
std::string core_limits(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max core file size")));
            std::string soft, hard;
            fields >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "<none>";
}

void allow_core_dumps() {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
    if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

TEST(CoreDumps, TheProgramTurnsThemOffBeforeAnythingElse) {
    allow_core_dumps();
    ASSERT_NE(core_limits("self"), "0 0") << "cannot raise the limit for this test";
    std::ostringstream out;
    // A missing component ends the run before any window: the very start is what counts.
    const int status = run_program(out, {{"Alfa", "pkg-alfa", [] { return false; }}},
                                   [] { return WindowExit::Closed; });
    InterruptWatcher::uninstall();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(core_limits("self"), "0 0");
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST(CoreDumps, TheBuiltProgramRunsWithoutThem) {
    // A child that may dump core starts the program; once the banner is out, /proc tells.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        allow_core_dumps();
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(DOLBRIX_PROGRAM_BINARY, DOLBRIX_PROGRAM_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char first[64] = {};
    ASSERT_GT(::read(fds[0], first, sizeof first - 1), 0);
    EXPECT_EQ(std::string(first).rfind("Dolbrix v1.0", 0), 0U) << first;
    // The child is stopped or a zombie now at worst; its limits stay readable until reaped.
    const std::string limits = core_limits(std::to_string(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    EXPECT_EQ(limits, "0 0");
}

}  // namespace
}  // namespace dolbrix
