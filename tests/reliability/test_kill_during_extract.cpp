// A process that extracts every file of a vault is killed with SIGKILL at chosen moments of its
// work (each piece written, each file started, each file placed, while the files of its batch
// wait to be synced and named). After every kill the folder holds complete files only: an
// unnamed file under way simply disappears with the process. Where a temporary name is used (a
// replacing extraction between its link and its rename, or a file system without unnamed files,
// forced here through the helper's switch), the next extraction into the folder removes what the
// kill left, so that afterwards it holds exactly the vault's files.
//
// The seed is printed; DOLBRIX_KILL_SEED repeats a run and DOLBRIX_EXTRACT_KILL_POINTS sets the
// kills per case (15 unless set; `make soak` runs 200).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/io/extract_batch.h"
#include "core/io/part_files.h"
#include "support/piece_content.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "extract-kill-lösen";

unsigned env_number(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::stoul(value)) : fallback;
}

struct HelperRun {
    bool killed = false;  // by the SIGKILL it sent itself
    int status = -1;      // the exit status otherwise
    std::string out;
};

HelperRun run_helper(const fs::path& vault, const fs::path& folder, const char* existing,
                     const char* files, unsigned long kill_at) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const std::string v = vault.string(), f = folder.string(), k = std::to_string(kill_at);
        ::execl(DOLBRIX_EXTRACT_LOOP_HELPER, DOLBRIX_EXTRACT_LOOP_HELPER, v.c_str(), kPassword,
                f.c_str(), existing, files, k.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    HelperRun run;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class KillDuringExtract : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<testing::StoredFile> stored;
        // Sizes from below a piece to several pieces, so kills land inside files and between.
        std::vector<std::size_t> sizes = {1, 4096, 300000, 1500000, 70000, 2600000, 9000, 800000};
        // And enough small ones that the files go to disk as a batch synced by file system.
        sizes.insert(sizes.end(), io::kFileSystemSyncFiles, 100);
        unsigned seed = 1;
        for (const std::size_t size : sizes) {
            // Appended, not "f" + ...: GCC 12 warns falsely (-Wrestrict) of the temporary's copy.
            std::string name = std::to_string(seed);
            name.insert(name.begin(), 'f');
            name += ".bin";
            const SecureBytes bytes = testing::random_bytes(size, seed++);
            expected_[name] = std::string(bytes.begin(), bytes.end());
            stored.push_back({"/" + name, expected_[name]});
        }
        testing::make_fast_vault(dir_, kPassword, stored).reset();  // its lock released
        vault_ = dir_ / "test.vault";
    }

    // Every entry of `folder` is one of the vault's files, complete, or (when `leftovers` is
    // given) a temporary file of this program, counted there.
    void expect_complete(const fs::path& folder, std::size_t* leftovers, const std::string& when) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (leftovers != nullptr && io::is_part_file_name(name)) {
                ++*leftovers;
                continue;
            }
            const auto it = expected_.find(name);
            ASSERT_NE(it, expected_.end()) << when << ": unexpected entry " << name;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path())))
                << when << ": " << name;
            EXPECT_TRUE(testing::read_file(entry.path()) == it->second)
                << when << ": " << name << " is not complete";
        }
    }

    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::set<std::string> expected_names() const {
        std::set<std::string> names;
        for (const auto& [name, bytes] : expected_) {
            names.insert(name);
        }
        return names;
    }

    // The number of moments an extraction of the vault has, from one that is not killed.
    unsigned long count_events(const char* files) {
        const fs::path folder = dir_ / "count";
        fs::create_directories(folder);
        const HelperRun run = run_helper(vault_, folder, "replace", files, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(names_in(folder), expected_names());
        fs::remove_all(folder);
        return run.out.rfind("events ", 0) == 0 ? std::stoul(run.out.substr(7)) : 0;
    }

    // Kills extractions of the case at random moments; returns how many left a temporary file.
    std::size_t run_case(const char* existing, const char* files, bool fresh_folder) {
        const unsigned seed = env_number("DOLBRIX_KILL_SEED", std::random_device{}());
        const unsigned kills = env_number("DOLBRIX_EXTRACT_KILL_POINTS", 15);
        std::cout << "extraction kill test (" << existing << ", " << files << "): seed " << seed
                  << " (DOLBRIX_KILL_SEED), " << kills << " kills" << std::endl;
        std::mt19937 random(seed);
        const unsigned long events = count_events(files);
        EXPECT_GT(events, 2 * expected_.size());
        std::size_t left = 0;
        const fs::path shared = dir_ / "out";
        for (unsigned k = 0; k < kills && !HasFailure(); ++k) {
            const fs::path folder = fresh_folder ? dir_ / ("out-" + std::to_string(k)) : shared;
            fs::create_directories(folder);
            const unsigned long at =
                std::uniform_int_distribution<unsigned long>(1, events)(random);
            const std::string when = "kill " + std::to_string(k) + " at moment " +
                                     std::to_string(at) + " of " + std::to_string(events);
            const HelperRun killed = run_helper(vault_, folder, existing, files, at);
            EXPECT_TRUE(killed.killed) << when << ": exit status " << killed.status;
            std::size_t leftovers = 0;
            expect_complete(folder, &leftovers, when);
            left += leftovers > 0 ? 1 : 0;
            // The next extraction into the folder: complete, and nothing of this program's left.
            const HelperRun next = run_helper(vault_, folder, "replace", files, 0);
            EXPECT_EQ(next.status, 0) << when;
            EXPECT_EQ(names_in(folder), expected_names()) << when;
            expect_complete(folder, nullptr, when + ", then extracted again");
            if (fresh_folder) {
                fs::remove_all(folder);
            }
        }
        std::cout << "extraction kill test (" << existing << ", " << files << "): " << left
                  << " of " << kills << " kills left a temporary file" << std::endl;
        return left;
    }

    testing::TempDir dir_;
    fs::path vault_;
    std::map<std::string, std::string> expected_;
};

// A keeping extraction links each unnamed file straight onto its name: no kill leaves anything.
TEST_F(KillDuringExtract, UnnamedFilesThatKeepLeaveNothingBehindAtAnyMoment) {
    EXPECT_EQ(run_case("keep", "unnamed", true), 0U);
}

// A replacing one names the file a moment before its rename: at most that is left, and the
// next extraction removes it.
TEST_F(KillDuringExtract, UnnamedFilesThatReplaceLeaveAtMostWhatTheNextExtractionRemoves) {
    run_case("replace", "unnamed", false);
}

// Without unnamed files every kill during a write leaves a named temporary file; the next
// extraction removes each.
TEST_F(KillDuringExtract, NamedTemporaryFilesAreRemovedByTheNextExtraction) {
    EXPECT_GT(run_case("replace", "named", false), 0U);
}

}  // namespace
}  // namespace dolbrix
