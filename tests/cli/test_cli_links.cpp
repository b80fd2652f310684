// dolbrix-cli and a vault file with several names: two writers through two hard links are
// refused like two through one name, a save that would split the names needs --split-links, and
// nothing of the lock is left beside the vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/cli_runner.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;
using testing::CliRun;
using testing::read_file;
using testing::run_cli;

const std::string kInUse = "dolbrix-cli: Vault is in use by another program\n";

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether process `pid` holds an exclusive flock on the file with inode `inode`, as the kernel
// lists its locks.
bool holds_write_lock(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, type, advisory, access, owner, device_inode;
        fields >> number >> type;
        if (type == "->") {  // a waiter, listed below the lock it waits for
            fields >> type;
        }
        fields >> advisory >> access >> owner >> device_inode;
        const std::size_t colon = device_inode.rfind(':');
        if (type == "FLOCK" && access == "WRITE" && owner == std::to_string(pid) &&
            colon != std::string::npos && device_inode.substr(colon + 1) == std::to_string(inode)) {
            return true;
        }
    }
    return false;
}

class CliLinks : public testing::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        fs::create_directories(other_folder);
        fs::create_hard_link(vault_, other);
    }

    std::vector<std::string> listed(const fs::path& vault) const {
        const CliRun r = run_cli(with_pw({"ls", vault.string()}));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> paths;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            paths.push_back(line.substr(line.rfind(' ') + 1));
        }
        return paths;
    }

    fs::path other_folder = dir_ / "annan";
    fs::path other = other_folder / "w.vault";
};

// The race the lock is for, made certain: the first writer holds the vault (it waits for its
// password with the lock taken) while the second tries through the other hard link and through
// a symbolic link. Both are refused as in use; the first then stores its file, and no file that
// was reported added is missing.
TEST_F(CliLinks, ASecondWriterThroughAnotherNameIsRefusedWhileTheFirstHoldsTheVault) {
    int pw_pipe[2];
    ASSERT_EQ(::pipe2(pw_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(pw_pipe[0], F_SETFD, 0), 0);  // the child's end outlives the exec
    const fs::path a = dir_.write("a.txt", "alpha");
    const fs::path b = dir_.write("b.txt", "beta");
    const fs::path soft = dir_ / "länk.vault";
    fs::create_symlink(vault_, soft);

    auto first = std::make_unique<CliProcess>(
        std::vector<std::string>{"add", vault_, a.string(), "--split-links", "--password-fd",
                                 std::to_string(pw_pipe[0])},
        false);
    ::close(pw_pipe[0]);
    const ino_t inode = inode_of(vault_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!holds_write_lock(first->pid(), inode) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holds_write_lock(first->pid(), inode));

    for (const fs::path& name : {other, soft, fs::path(vault_)}) {
        SCOPED_TRACE(name.filename().string());
        for (const char* command : {"add", "ls"}) {
            std::vector<std::string> args{command, name.string()};
            if (std::string(command) == "add") {
                args.insert(args.end(), {b.string(), "--split-links"});
            }
            const CliRun second = run_cli(with_pw(args));
            EXPECT_EQ(second.status, 1);
            EXPECT_EQ(second.err, kInUse);
        }
    }

    ASSERT_EQ(::write(pw_pipe[1], "pw-cli\n", 7), 7);
    ::close(pw_pipe[1]);
    const CliRun done = first->finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_NE(done.out.find("Added " + a.string() + " as /a.txt"), std::string::npos) << done.out;
    EXPECT_EQ(listed(vault_), std::vector<std::string>{"/a.txt"});
    EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"a.txt", "annan", "b.txt", "länk.vault",
                                                            "pw.txt", "v.vault", "wrong.txt"}));
    EXPECT_EQ(names_in(other_folder), std::set<std::string>{"w.vault"});
}

// Two adds started together, one through each name, as the failure was seen: whatever the
// timing, every file reported added is in the vault under the name it was added through, and a
// refused one says why.
TEST_F(CliLinks, TwoAddsAtOnceThroughTwoNamesNeverLoseAReportedFile) {
    const fs::path a = dir_.write("a.txt", "alpha");
    const fs::path b = dir_.write("b.txt", "beta");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::remove(vault_);
        fs::remove(other);
        (void)VirtualFileSystem::create(vault_, "pw-cli", {NewVaultTarget::new_file, true});
        fs::create_hard_link(vault_, other);
        CliProcess one(with_pw({"add", vault_, a.string(), "--split-links"}), false);
        CliProcess two(with_pw({"add", other.string(), b.string(), "--split-links"}), false);
        const CliRun r1 = one.finish();
        const CliRun r2 = two.finish();
        EXPECT_TRUE(r1.status == 0 || r2.status == 0) << r1.err << r2.err;
        for (const auto& [run, name, key] :
             {std::tuple{r1, fs::path(vault_), "/a.txt"}, std::tuple{r2, other, "/b.txt"}}) {
            if (run.status == 0) {
                const auto files = listed(name);
                EXPECT_NE(std::find(files.begin(), files.end(), key), files.end()) << name;
            } else {
                EXPECT_EQ(run.err, kInUse);
            }
        }
    }
}

// A save gives only the name it went through a new file: without --split-links every command
// that saves refuses before the password is asked, and changes nothing.
TEST_F(CliLinks, ASaveThatWouldSplitTheNamesNeedsSplitLinks) {
    const fs::path a = dir_.write("a.txt", "alpha");
    const std::string image = read_file(vault_);
    const std::string refused = "dolbrix-cli: " + vault_ +
                                " is one of 2 names (hard links) of one file: a save would give "
                                "only this name the new content; give --split-links to save all "
                                "the same\n";
    const std::vector<std::vector<std::string>> saving = {
        {"add", vault_, a.string()},
        {"rm", vault_, "/a.txt"},
        {"passwd", vault_, "--password-file", pw_file_, "--password-file", pw_file_},
        {"upgrade", vault_},
        {"convert", vault_, "--format", "2"},
        {"compact", vault_},
    };
    for (const auto& args : saving) {
        SCOPED_TRACE(args.front());
        const CliRun r = run_cli(args);  // no password given: the refusal comes first
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
    }
    EXPECT_EQ(read_file(vault_), image);
    EXPECT_EQ(inode_of(vault_), inode_of(other));

    const CliRun usage = run_cli(with_pw({"ls", vault_, "--split-links"}));
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(
        usage.err.find("--split-links belongs to add, rm, passwd, upgrade, convert and compact"),
        std::string::npos)
        << usage.err;
    const CliRun help = run_cli({"add", "--help"});
    EXPECT_NE(help.out.find("--split-links saves all the same"), std::string::npos) << help.out;

    const CliRun split = run_cli(with_pw({"add", vault_, a.string(), "--split-links"}));
    EXPECT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(listed(vault_), std::vector<std::string>{"/a.txt"});
    EXPECT_EQ(read_file(other), image);  // the other name keeps the old file, a vault of its own
    EXPECT_NE(inode_of(vault_), inode_of(other));
    EXPECT_EQ(listed(other), std::vector<std::string>{});

    // One name each now: saving needs no flag any more.
    const CliRun rm = run_cli(with_pw({"rm", vault_, "/a.txt"}));
    EXPECT_EQ(rm.status, 0) << rm.err;
}

}  // namespace
}  // namespace dolbrix
