// A process that saves a vault in a loop is killed with SIGKILL at hundreds of moments spread
// over the whole save: before it starts, during key derivation, while the temporary file is
// written and synced, around the rename, and after the save has returned. After every kill the
// vault must open with the same password and hold exactly the content of the last save that
// returned or of the save that was under way: never a mix, never a damaged file. A save's new
// file has a name only between its link and its rename; a temporary file that a kill leaves then
// must never be taken for the vault, and the next writing open removes it: once a save has
// returned, at most the one of a later killed save is left, and none once a writer opened it.
//
// The seed is printed; DOLBRIX_KILL_SEED repeats a run and DOLBRIX_KILL_POINTS changes the
// number of kills (200 unless set; `make soak` runs 1000); DOLBRIX_NAMED_KILL_POINTS those of
// the run with named temporary files (20 unless set; `make soak` runs 200).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "save_loop_content.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "kill-test-lösen";

unsigned env_number(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::stoul(value)) : fallback;
}

// The helper process with its standard output on a pipe, read line by line.
class SaveLoop {
  public:
    // `named`: the helper's saves use a named temporary file, as where the folder cannot make
    // unnamed ones.
    SaveLoop(const std::filesystem::path& vault, const std::filesystem::path& scratch, bool named) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const std::string v = vault.string(), s = scratch.string();
            ::execl(DOLBRIX_SAVE_LOOP_HELPER, DOLBRIX_SAVE_LOOP_HELPER, v.c_str(), kPassword,
                    s.c_str(), named ? "named" : "unnamed", static_cast<char*>(nullptr));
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

class KillDuringSave : public ::testing::Test {
  protected:
    // Kills the helper `kills` times and checks the folder after each.
    void run_kills(bool named, unsigned kills);

    const std::string& content(int n) {
        while (static_cast<int>(contents_.size()) <= n) {
            contents_.push_back(testing::save_loop_content(static_cast<int>(contents_.size())));
        }
        return contents_[static_cast<std::size_t>(n)];
    }

    // Checks that the vault holds exactly files 0 .. count-1 and returns count. Every
    // `full_every`-th check opens it as a user would (key derivation included); the others
    // take the same steps after the derivation with the key derived once, since the salt never
    // changes: the vault's header must still be the one it was created with.
    std::size_t check_vault(const std::filesystem::path& vault, bool full) {
        std::shared_ptr<VirtualFileSystem> vfs;
        if (full) {
            vfs = testing::open_vault_file(vault, kPassword);
        } else {
            const Bytes image = testing::read_bytes(vault);
            EXPECT_GE(image.size(), 66U);
            if (key_.empty()) {
                header_.assign(image.begin(), image.begin() + 38);
                key_ = CryptoManager().derive_key(kPassword, VaultHeader::parse(header_).salt,
                                                  KdfCost::fast);
            }
            EXPECT_TRUE(std::equal(header_.begin(), header_.end(), image.begin()));
            const ByteView view(image);
            const SecureBytes compressed = CryptoManager().decrypt(
                view.subspan(38, 12), view.subspan(50), key_, ByteView(header_));
            auto [metadata, blob] = VaultContainerTestAccess::deserialize_payload(
                codec::decompress(compressed, std::size_t{1} << 30));
            vfs = std::make_shared<VirtualFileSystem>(
                std::make_unique<VaultContainer>(vault.parent_path() / "unused"));
            VirtualFileSystemTestAccess::metadata(*vfs) = std::move(metadata);
            VirtualFileSystemTestAccess::file_data(*vfs) = StoredBlob(std::move(blob));
        }
        const auto count = vfs->get_file_count();
        const SecureBytes bytes = VirtualFileSystemTestAccess::blob(*vfs);
        const std::string blob(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::size_t total = 0;
        for (int n = 0; n < static_cast<int>(count); ++n) {
            const auto info = vfs->get_file_info(testing::save_loop_name(n));
            if (!info) {
                ADD_FAILURE() << "missing " << testing::save_loop_name(n);
                continue;
            }
            const auto offset = (*info)["offset"].get<std::size_t>();
            const auto size = (*info)["size"].get<std::size_t>();
            EXPECT_EQ(size, content(n).size()) << n;
            EXPECT_TRUE(offset + size <= blob.size() && blob.compare(offset, size, content(n)) == 0)
                << "content of file " << n << " differs";
            total += size;
        }
        EXPECT_EQ(total, blob.size());
        return count;
    }

    Bytes header_;
    SecureBytes key_;
    std::vector<std::string> contents_;
};

void KillDuringSave::run_kills(bool named, unsigned kills) {
    const unsigned seed = env_number("DOLBRIX_KILL_SEED", std::random_device{}());
    std::cout << "kill test" << (named ? " (named temporary files)" : "") << ": seed " << seed
              << " (DOLBRIX_KILL_SEED), " << kills << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    testing::TempDir tmp;
    const auto folder = tmp / "vaults";
    const auto scratch = tmp / "scratch";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(scratch);
    const auto vault = folder / "loop.vault";
    testing::create_fast_vault_file(vault, kPassword);
    const std::regex temp_name(R"(\.loop\.vault\.tmp-[A-Za-z0-9]{6})");

    std::size_t stored = 0;
    double save_seconds = 0.5;  // refined from the saves watched
    int before_return = 0, after_return = 0, old_kept = 0, new_complete = 0, left_temp = 0;
    std::size_t strays_seen = 0, most_strays = 0;
    unsigned survived = 0;
    // The temporary files in the folder, each checked to be one of ours.
    const auto count_strays = [&] {
        std::size_t strays = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "loop.vault") {
                EXPECT_TRUE(std::regex_match(name, temp_name)) << "unexpected file " << name;
                ++strays;
            }
        }
        return strays;
    };
    for (unsigned k = 0; k < kills && !HasFailure(); ++k) {
        SaveLoop loop(vault, scratch, named);
        const auto limit = Clock::now() + std::chrono::seconds(60);
        ASSERT_EQ(loop.next_line(limit), "loaded " + std::to_string(stored)) << "kill " << k;
        // The helper holds the vault for writing now: what the kill before left is gone.
        EXPECT_EQ(count_strays(), 0U) << "kill " << k << ": a writing open left a killed save's";

        // Aim at the first save of this run.
        const int target = static_cast<int>(stored);
        Progress seen;
        Clock::time_point began{}, target_began{};
        // Watches the helper's lines until `deadline`, timing each save from begin to done.
        const auto watch = [&](Clock::time_point deadline, bool until_target) {
            while (!until_target || seen.begun < target) {
                const std::string line = loop.next_line(deadline);
                if (line.empty()) {
                    return;
                }
                const auto now = Clock::now();
                if (line.rfind("begin ", 0) == 0) {
                    began = now;
                } else if (line.rfind("done ", 0) == 0 && began != Clock::time_point{}) {
                    save_seconds = 0.8 * save_seconds +
                                   0.2 * std::chrono::duration<double>(now - began).count();
                }
                seen.take(line);
            }
        };
        watch(limit, true);
        ASSERT_EQ(seen.begun, target) << "the helper stopped before save " << target;
        target_began = began;
        // Half of the kills fall anywhere from the start of the save to well past its end; the
        // other half around its last quarter, where the temporary file is written, synced and
        // renamed (key derivation takes most of a save and writes nothing).
        const bool late = random() % 2 == 0;
        const double delay = std::uniform_real_distribution<double>(
            late ? 0.75 * save_seconds : 0.0,
            late ? 1.15 * save_seconds : 1.3 * save_seconds)(random);
        watch(target_began +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)),
              false);
        loop.kill();
        if (std::getenv("DOLBRIX_KILL_VERBOSE") != nullptr) {
            std::cout << "kill " << k << ": save " << target << ", "
                      << static_cast<int>(delay * 1000)
                      << " ms after its start (a save takes about "
                      << static_cast<int>(save_seconds * 1000) << " ms)" << std::endl;
        }
        // Lines written before the kill are still in the pipe.
        for (std::string line; !(line = loop.next_line(Clock::now())).empty();) {
            seen.take(line);
        }

        const std::size_t strays = count_strays();
        if (seen.done >= target) {
            EXPECT_LE(strays, 1U) << "kill " << k << ": the saves left earlier strays in place";
        }
        left_temp += strays > strays_seen ? 1 : 0;
        most_strays = std::max(most_strays, strays);
        strays_seen = strays;

        const std::size_t count = check_vault(vault, k % 20 == 0 || k + 1 == kills);
        const std::size_t last_done = std::max(stored, static_cast<std::size_t>(seen.done + 1));
        const std::size_t under_way = static_cast<std::size_t>(seen.begun + 1);
        if (seen.begun > seen.done) {
            EXPECT_TRUE(count == last_done || count == under_way)
                << "kill " << k << ": " << count << " files; last save done " << seen.done
                << ", under way " << seen.begun;
            (count == under_way ? new_complete : old_kept) += 1;
        } else {
            EXPECT_EQ(count, last_done) << "kill " << k;
        }
        (seen.done < target ? before_return : after_return) += 1;
        stored = count;
        survived += HasFailure() ? 0 : 1;
    }
    std::cout << "kill test: " << survived << " kills survived; " << before_return
              << " before the aimed-at save returned, " << after_return << " after; " << old_kept
              << " hit a save under way and found the previous content, " << new_complete
              << " the complete new one; " << left_temp << " left a temporary file (" << strays_seen
              << " in the folder at the end, never more than " << most_strays << "); " << stored
              << " files stored; one save took about " << static_cast<int>(save_seconds * 1000)
              << " ms" << std::endl;
    EXPECT_EQ(survived, kills);
    EXPECT_GT(before_return, 0);
    EXPECT_GT(after_return, 0);
}

TEST_F(KillDuringSave, EveryKillLeavesTheLastReturnedOrTheInterruptedSave) {
    run_kills(false, env_number("DOLBRIX_KILL_POINTS", 200));
}

// Where the folder cannot make unnamed files, a kill while the new file is written leaves it
// under its temporary name; the same checks hold, and the next writing open removes it.
TEST_F(KillDuringSave, WithNamedTemporaryFilesTheNextWritingOpenRemovesWhatAKillLeft) {
    run_kills(true, env_number("DOLBRIX_NAMED_KILL_POINTS", 20));
}

}  // namespace
}  // namespace dolbrix
