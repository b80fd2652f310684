// dolbrix-cli marks itself non-dumpable, so that no other process of the same user can read the
// password or a stored file's bytes from its memory (through ptrace or /proc/<pid>/mem).
//
// The kernel shows it in /proc: the files of a non-dumpable process belong to root, whoever
// runs it. The tool runs as an unprivileged user and is held waiting for its password on a
// named pipe; /proc is looked at meanwhile, then the password is given and the command ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPw = "pw-dumpable";

// The real user id of a process, from its "Uid:" line; -1 when there is none.
long real_uid_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            long uid = -1;
            fields >> uid;
            return uid;
        }
    }
    return -1;
}

// Opens the writing end of `fifo` once its reader has opened it; -1 if none did in time.
int open_when_read(const std::string& fifo) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(CliDumpable, ItsProcFilesBelongToRootWhileItWaitsForThePassword) {
    testing::TempDir dir;
    const auto vault = dir / "v.vault";
    testing::create_fast_vault_file(vault, kPw);
    const std::string fifo = (dir / "pw.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    for (const auto& path : {dir.path(), vault, std::filesystem::path(fifo)}) {
        testing::give_to_unprivileged(path.string());
    }

    testing::CliProcess cli({"ls", vault.string(), "--password-file", fifo}, true);
    // Once the tool has opened the pipe, it has passed its first steps and waits for a line.
    const int writer = open_when_read(fifo);
    ASSERT_GE(writer, 0) << "dolbrix-cli never opened the password pipe";
    const pid_t pid = cli.pid();
    const long uid = real_uid_of(pid);
    struct stat mem {};
    const int stat_rc = ::stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &mem);

    const std::string line = std::string(kPw) + "\n";
    EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(writer);
    const testing::CliRun run = cli.finish();

    // An unprivileged process, so that root as the owner can only come from the flag.
    ASSERT_GT(uid, 0);
    ASSERT_EQ(stat_rc, 0) << std::strerror(errno);
    EXPECT_EQ(mem.st_uid, 0U) << "/proc/<pid>/mem belongs to uid " << mem.st_uid
                              << ": the process is dumpable";
    // And the command did its work with the password from the pipe.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << run.err;
}

}  // namespace
}  // namespace dolbrix
