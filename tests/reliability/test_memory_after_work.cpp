// Secrets after the work they served: once the window has logged out, and when dolbrix-cli
// exits, nothing in the whole memory of the process carries a piece of the password, of a
// stored file's name or of its bytes: not the heap, not the stacks of threads that have
// finished, not the data of a library.
//
// The process searched is never this one: this one makes the sentinels (random at run time, so
// they lie in no binary), and the searched process gets them only through files and pipes. The
// window runs in a helper that says when it has logged out and then waits; dolbrix-cli runs
// traced and is searched when it stops at its exit, after everything but the kernel's part of
// exiting. Every window of six bytes of each sentinel is searched for, names and the password
// in UTF-8 and in UTF-16 (Qt's form of text).
//
// Reading another process's memory needs the right to trace it: dolbrix-cli makes itself
// non-dumpable, so its case needs CAP_SYS_PTRACE (root) and is skipped without it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QChar>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"
#include "process_memory.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

// Under AddressSanitizer freed blocks sit in its quarantine unwiped by design (the programs'
// wiping free is not linked there): the sessions run, the search does not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSearchMemory = false;
#else
constexpr bool kSearchMemory = true;
#endif

// A text of `letters` two-byte letters from Latin Extended to Cyrillic, drawn at random, in
// UTF-8 and in UTF-16 as QString holds it on this (little-endian) machine.
struct Text {
    SecureBytes utf8;
    SecureBytes utf16;
    std::string_view view() const {
        return {reinterpret_cast<const char*>(utf8.data()), utf8.size()};
    }
};

Text random_letters(std::mt19937_64& random, std::size_t letters) {
    std::uniform_int_distribution<unsigned> code(0x0100, 0x04FF);
    Text text;
    while (text.utf8.size() < 2 * letters) {
        const unsigned c = code(random);
        if (!QChar(static_cast<char16_t>(c)).isLetter()) {
            continue;
        }
        text.utf8.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
        text.utf8.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        text.utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
        text.utf16.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return text;
}

SecureBytes random_bytes(std::mt19937_64& random, std::size_t size) {
    SecureBytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::string as_string(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Writes `bytes` to a new file at `path`, with one system call.
void write_secret_file(const std::filesystem::path& path, ByteView bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The secrets of one case: a password, a stored file (name and bytes) in the vault, and the
// bytes of a file to add.
struct Secrets {
    Text password;
    Text stored_name;  // without its ".bin"
    SecureBytes stored_bytes;
    SecureBytes added_bytes;

    static Secrets draw() {
        std::random_device device;
        std::mt19937_64 random((std::uint64_t{device()} << 32) | device());
        Secrets s;
        s.password = random_letters(random, 12);
        s.stored_name = random_letters(random, 12);
        s.stored_bytes = random_bytes(random, 600);
        s.added_bytes = random_bytes(random, 600);
        return s;
    }
    std::string stored_file_name() const { return std::string(stored_name.view()) + ".bin"; }

    testing::Sentinels sentinels(bool with_added) const {
        testing::Sentinels all;
        all.add("password (UTF-8)", password.utf8);
        all.add("password (UTF-16)", password.utf16);
        all.add("stored name (UTF-8)", stored_name.utf8);
        all.add("stored name (UTF-16)", stored_name.utf16);
        all.add("stored bytes", stored_bytes);
        if (with_added) {
            all.add("added bytes", added_bytes);
        }
        return all;
    }

    // A fast-mode vault at dir/test.vault holding the stored file, closed again.
    void make_vault(const testing::TempDir& dir) const {
        std::string path = "/";
        path += stored_file_name();
        testing::make_fast_vault(dir, password.view(), {{path, as_string(stored_bytes)}});
    }
};

// A pipe whose ends are closed with the object.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) {
            ::close(read);
        }
        read = -1;
    }
    void close_write() {
        if (write >= 0) {
            ::close(write);
        }
        write = -1;
    }
};

// One line from `fd`, read a byte at a time; empty when the writer went away first.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(MemoryAfterWork, TheWindowAfterLogOutHoldsNoPieceOfThePasswordANameOrAFile) {
    ::signal(SIGPIPE, SIG_IGN);  // a helper that ended early fails the test, not the process
    const testing::TempDir dir;
    const Secrets secrets = Secrets::draw();
    secrets.make_vault(dir);
    write_secret_file(dir / "password", secrets.password.utf8);
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "in");
    write_secret_file(dir / "in" / "tillagd.bin", secrets.added_bytes);
    const testing::Sentinels sentinels = secrets.sentinels(true);

    Pipe to_child;
    Pipe from_child;
    ASSERT_GE(to_child.read, 0);
    ASSERT_GE(from_child.read, 0);
    const std::string args[] = {DOLBRIX_WINDOW_SESSION_HELPER, (dir / "test.vault").string(),
                                (dir / "password").string(), (dir / "out").string(),
                                (dir / "in").string()};
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child.read, STDIN_FILENO);
        ::dup2(from_child.write, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    to_child.close_read();
    from_child.close_write();

    // While the vault is open the search finds what the session rightly holds: the password
    // (kept for saving) and the stored file's name (the index). So a clean result after log-out
    // means they went, not that the search looked in the wrong place.
    const std::string open = read_line(from_child.read);
    std::vector<testing::MemoryHit> while_open;
    bool opened = false;
    if (open == "open" && kSearchMemory) {
        while_open = testing::find_in_process(pid, sentinels, &opened);
    }
    const bool told = open == "open" && ::write(to_child.write, "g", 1) == 1;
    const std::string said = read_line(from_child.read);
    std::vector<testing::MemoryHit> hits;
    if (said == "logged out" && kSearchMemory) {
        hits = testing::find_in_process(pid, sentinels, &opened);
    }
    to_child.close_write();  // the helper may end
    EXPECT_EQ(exit_status_of(pid), 0);
    ASSERT_EQ(open, "open");
    ASSERT_TRUE(told);
    ASSERT_EQ(said, "logged out");
    // The session did its work: the stored file came out whole.
    EXPECT_EQ(testing::read_file(dir / "out" / secrets.stored_file_name()),
              as_string(secrets.stored_bytes));
    if (kSearchMemory) {
        ASSERT_TRUE(opened) << "the helper's memory could not be read";
        const auto found = [&](const std::string& sentinel) {
            return std::any_of(while_open.begin(), while_open.end(),
                               [&](const testing::MemoryHit& h) { return h.sentinel == sentinel; });
        };
        EXPECT_TRUE(found("password (UTF-8)")) << testing::describe(while_open);
        EXPECT_TRUE(found("stored name (UTF-8)")) << testing::describe(while_open);
        EXPECT_TRUE(hits.empty()) << hits.size() << " pieces left:" << testing::describe(hits);
    }
}

// What a run of dolbrix-cli left in its memory when it stopped at its exit.
struct CliRun {
    int status = -1;
    bool stopped_at_exit = false;
    bool readable = false;  // its memory could be read
    std::vector<testing::MemoryHit> hits;
    std::string output;  // its standard output and error
};

// Runs dolbrix-cli with `args` and the password on its standard input, traced: when it stops at
// its exit (main has returned, the exit handlers have run, only the kernel's part is left) its
// whole memory is searched for `sentinels` (when `search`), then it is let go.
CliRun run_cli_searched_at_exit(const testing::TempDir& dir, const std::vector<std::string>& args,
                                ByteView password, const testing::Sentinels& sentinels,
                                bool search) {
    ::signal(SIGPIPE, SIG_IGN);  // a tool that ended early fails the test, not the process
    CliRun run;
    std::vector<std::string> all{DOLBRIX_CLI_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--password-fd", "0"});
    std::vector<char*> argv;
    for (const std::string& a : all) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const std::string output = (dir / "cli-output").string();
    Pipe input;
    if (input.read < 0) {
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(input.read, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        return run;
    }
    input.close_read();
    const bool written = ::write(input.write, password.data(), password.size()) ==
                             static_cast<ssize_t>(password.size()) &&
                         ::write(input.write, "\n", 1) == 1;
    input.close_write();
    int status = 0;
    // The first stop is at the start of the new program; from there on its exit stops it too.
    if (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
        ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
            long signal = WSTOPSIG(status);
            if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                run.stopped_at_exit = true;
                if (search) {
                    run.hits = testing::find_in_process(pid, sentinels, &run.readable);
                }
                signal = 0;
            } else if (signal == SIGTRAP) {
                signal = 0;
            }
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
        }
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!written) {
        run.status = -1;
    }
    run.output = testing::read_file(output);
    return run;
}

// A command of dolbrix-cli and the secrets it handles.
struct CliCase {
    const char* name;
    bool adds;  // whether the command stores the file to add
};

class MemoryAtCliExit : public ::testing::TestWithParam<CliCase> {};

TEST_P(MemoryAtCliExit, HoldsNoPieceOfThePasswordANameOrAFile) {
    const testing::TempDir dir;
    const Secrets secrets = Secrets::draw();
    secrets.make_vault(dir);
    std::filesystem::create_directories(dir / "out");
    std::filesystem::create_directories(dir / "in");
    write_secret_file(dir / "in" / "tillagd.bin", secrets.added_bytes);
    const std::string vault = (dir / "test.vault").string();
    const std::string command = GetParam().name;
    std::vector<std::string> args{command, vault};
    if (command == "extract") {
        args.insert(args.end(), {"--all", "-o", (dir / "out").string()});
    } else if (command == "add") {
        args.push_back((dir / "in" / "tillagd.bin").string());
    }
    const CliRun run = run_cli_searched_at_exit(dir, args, secrets.password.utf8,
                                                secrets.sentinels(GetParam().adds), kSearchMemory);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(run.stopped_at_exit);
    // The command did its work.
    if (command == "extract") {
        EXPECT_EQ(testing::read_file(dir / "out" / secrets.stored_file_name()),
                  as_string(secrets.stored_bytes));
    } else if (command == "add") {
        EXPECT_EQ(testing::open_vault_file(vault, secrets.password.view())->list_files().size(),
                  2u);
    }
    if (!kSearchMemory) {
        return;
    }
    if (!run.readable) {
        GTEST_SKIP() << "dolbrix-cli is not dumpable: reading its memory needs CAP_SYS_PTRACE";
    }
    EXPECT_TRUE(run.hits.empty()) << run.hits.size()
                                  << " pieces left:" << testing::describe(run.hits) << "\n"
                                  << run.output;
}

INSTANTIATE_TEST_SUITE_P(Commands, MemoryAtCliExit,
                         ::testing::Values(CliCase{"extract", false}, CliCase{"add", true},
                                           CliCase{"verify", false}, CliCase{"ls", false}),
                         [](const ::testing::TestParamInfo<CliCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dolbrix
