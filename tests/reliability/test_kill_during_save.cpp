// A process that saves a vault in a loop is killed with SIGKILL at hundreds of moments spread
// over the whole save: before it starts, during key derivation, while the temporary file is
// written and synced, around the rename, and after the save has returned. After every kill the
// vault must open with the same password and hold exactly the content of the last save that
// returned or of the save that was under way: never a mix, never a damaged file. A save's new
// file has a name only between its link and its rename; a temporary file that a kill leaves then
// must never be taken for the vault, and the next writing open removes it: once a save has
// returned, at most the one of a later killed save is left, and none once a writer opened it.
//
// The same holds for each loop of format-2 changes (save_loop_content.h): files appended,
// removed, the password's key slot rewritten, the vault compacted, converted from format 1 and
// back. After each kill the vault opens as it was after the last operation that returned or the
// one under way, with the password of that state; a password change that returned leaves the old
// password opening nothing.
//
// The seed is printed; DOLBRIX_KILL_SEED repeats a run and DOLBRIX_KILL_POINTS changes the
// number of kills (200 unless set; `make soak` runs 1000); DOLBRIX_NAMED_KILL_POINTS those of
// the run with named temporary files (20 unless set; `make soak` runs 200). Each format-2 loop
// gets DOLBRIX_V2_KILL_POINTS kills, unless set a fifth of DOLBRIX_KILL_POINTS (so `make soak`
// runs 1000 over format 2), and 8 when neither is set.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "save_loop_content.h"
#include "save_loop_process.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

using testing::Clock;
using testing::LoopKind;
using testing::LoopState;
using testing::Progress;
using testing::SaveLoop;
constexpr const char* kPassword = "kill-test-lösen";

unsigned env_number(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<unsigned>(std::stoul(value)) : fallback;
}

class KillDuringSave : public ::testing::Test {
  protected:
    // Kills the helper `kills` times and checks the folder after each: the helper saving one new
    // file at a time into a format-1 vault, or running the format-2 loop `loop`.
    void run_kills(bool named, unsigned kills, std::optional<LoopKind> loop = std::nullopt);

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

    // The vault of `loop` holds what it holds after `done` operations or, when `under_way`, after
    // `done + 1`, and opens only with the password of such a state; returns which.
    std::size_t check_loop_vault(const std::filesystem::path& vault, LoopKind loop,
                                 std::size_t done, bool under_way);
    // Whether `vfs` holds exactly `state`'s files and format.
    bool holds(VirtualFileSystem& vfs, const LoopState& state) {
        const SecureBytes bytes = VirtualFileSystemTestAccess::blob(vfs);
        const std::string blob(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (vfs.format_version() != state.format || vfs.get_file_count() != state.files.size()) {
            return false;
        }
        for (const int n : state.files) {
            const auto info = vfs.get_file_info(testing::save_loop_name(n));
            if (!info) {
                return false;
            }
            const auto offset = (*info)["offset"].get<std::size_t>();
            const auto size = (*info)["size"].get<std::size_t>();
            if (offset > blob.size() || size > blob.size() - offset ||
                blob.compare(offset, size, content(n)) != 0) {
                return false;
            }
        }
        return true;
    }

    Bytes header_;
    SecureBytes key_;
    std::vector<std::string> contents_;
};

std::size_t KillDuringSave::check_loop_vault(const std::filesystem::path& vault, LoopKind loop,
                                             std::size_t done, bool under_way) {
    std::vector<std::pair<std::size_t, LoopState>> allowed{
        {done, testing::loop_state(loop, static_cast<int>(done))}};
    if (under_way) {
        allowed.emplace_back(done + 1, testing::loop_state(loop, static_cast<int>(done) + 1));
    }
    std::optional<std::size_t> shows;
    // Both passwords are tried even where one is expected: the other must open nothing.
    const int passwords = loop == LoopKind::password ? 2 : 1;
    for (int which = 0; which < passwords; ++which) {
        std::shared_ptr<VirtualFileSystem> vfs;
        try {
            vfs = VirtualFileSystem::open(vault, testing::loop_password(kPassword, which),
                                          OpenIntent::read);
        } catch (const Error& e) {
            EXPECT_EQ(e.reason(), ErrorReason::wrong_key) << e.what();
            continue;
        }
        bool matched = false;
        for (const auto& [m, state] : allowed) {
            if (state.password == which && holds(*vfs, state)) {
                matched = true;
                // A password change cut between its two slot writes leaves both passwords
                // opening the vault: the state counted is the one the first password that opens
                // it shows, as the next run of the loop finds it trying them in this order.
                if (!shows) {
                    shows = m;
                }
            }
        }
        EXPECT_TRUE(matched) << "password " << which << " opens a vault of "
                             << vfs->get_file_count() << " files in format "
                             << vfs->format_version() << ", not the state after " << done
                             << (under_way ? " or " + std::to_string(done + 1) : "")
                             << " operations";
    }
    EXPECT_TRUE(shows.has_value()) << "no password opens the vault";
    return shows.value_or(done);
}

void KillDuringSave::run_kills(bool named, unsigned kills, std::optional<LoopKind> loop) {
    const unsigned seed = env_number("DOLBRIX_KILL_SEED", std::random_device{}());
    std::cout << "kill test" << (named ? " (named temporary files)" : "")
              << (loop ? std::string(" (format 2, ") + testing::loop_kind_name(*loop) + ")" : "")
              << ": seed " << seed << " (DOLBRIX_KILL_SEED), " << kills << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);

    testing::TempDir tmp;
    const auto folder = tmp / "vaults";
    const auto scratch = tmp / "scratch";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(scratch);
    const auto vault = folder / "loop.vault";
    if (loop) {
        const int format = testing::loop_start(*loop).format;
        VirtualFileSystem::create(vault, kPassword, NewVault{.fast_mode = true, .format = format});
    } else {
        testing::create_fast_vault_file(vault, kPassword);
    }
    const std::regex temp_name(R"(\.loop\.vault\.tmp-[A-Za-z0-9]{6})");

    std::size_t stored = 0;
    // Refined from the saves watched; a format-2 change derives no key and is over far sooner.
    double save_seconds = loop ? 0.05 : 0.5;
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
        SaveLoop helper(vault, kPassword, scratch, named,
                        loop ? testing::loop_kind_name(*loop) : std::string());
        const auto limit = Clock::now() + std::chrono::seconds(60);
        ASSERT_EQ(helper.next_line(limit), "loaded " + std::to_string(stored)) << "kill " << k;
        // The helper holds the vault for writing now: what the kill before left is gone.
        EXPECT_EQ(count_strays(), 0U) << "kill " << k << ": a writing open left a killed save's";

        // Aim at the first save of this run.
        const int target = static_cast<int>(stored);
        Progress seen;
        Clock::time_point began{}, target_began{};
        // Watches the helper's lines until `deadline` or until `reached` holds, timing each save
        // from begin to done.
        const auto watch = [&](Clock::time_point deadline, const std::function<bool()>& reached) {
            while (!reached()) {
                const std::string line = helper.next_line(deadline);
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
        const auto never = [] { return false; };
        watch(limit, [&] { return seen.begun >= target; });
        ASSERT_EQ(seen.begun, target) << "the helper stopped before save " << target;
        target_began = began;
        // Half of the kills fall anywhere from the start of the save to well past its end; the
        // other half around its last quarter, where the temporary file is written, synced and
        // renamed (key derivation takes most of a save and writes nothing).
        const bool late = random() % 2 == 0;
        const double delay = std::uniform_real_distribution<double>(
            late ? 0.75 * save_seconds : 0.0,
            late ? 1.15 * save_seconds : 1.3 * save_seconds)(random);
        if (loop && k % 4 == 3) {
            // A format-2 operation is over in a few milliseconds, and a loaded machine may let
            // every timed kill fall before it returns: every fourth kill waits for its end.
            watch(limit, [&] { return seen.done >= target; });
        } else {
            watch(target_began + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(delay)),
                  never);
        }
        helper.kill();
        if (std::getenv("DOLBRIX_KILL_VERBOSE") != nullptr) {
            std::cout << "kill " << k << ": save " << target << ", "
                      << static_cast<int>(delay * 1000)
                      << " ms after its start (a save takes about "
                      << static_cast<int>(save_seconds * 1000) << " ms)" << std::endl;
        }
        // Lines written before the kill are still in the pipe.
        for (std::string line; !(line = helper.next_line(Clock::now())).empty();) {
            seen.take(line);
        }

        const std::size_t strays = count_strays();
        if (seen.done >= target) {
            EXPECT_LE(strays, 1U) << "kill " << k << ": the saves left earlier strays in place";
        }
        left_temp += strays > strays_seen ? 1 : 0;
        most_strays = std::max(most_strays, strays);
        strays_seen = strays;

        const std::size_t last_done = std::max(stored, static_cast<std::size_t>(seen.done + 1));
        const std::size_t under_way = static_cast<std::size_t>(seen.begun + 1);
        const std::size_t count =
            loop ? check_loop_vault(vault, *loop, last_done, seen.begun > seen.done)
                 : check_vault(vault, k % 20 == 0 || k + 1 == kills);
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
              << (loop ? " operations done" : " files stored") << "; one save took about "
              << static_cast<int>(save_seconds * 1000) << " ms" << std::endl;
    EXPECT_EQ(survived, kills);
    // Timed kills fall before the return often enough only in a long run; a short run of a
    // format-2 loop may see none.
    if (!loop || kills >= 100) {
        EXPECT_GT(before_return, 0);
    }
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

// Each loop of format-2 changes, killed the same way.
class KillDuringFormat2Change : public KillDuringSave,
                                public ::testing::WithParamInterface<LoopKind> {};

TEST_P(KillDuringFormat2Change, EveryKillLeavesTheLastReturnedOrTheInterruptedChange) {
    const char* points = std::getenv("DOLBRIX_KILL_POINTS");
    const unsigned fallback = points != nullptr && *points != '\0'
                                  ? std::max(1U, env_number("DOLBRIX_KILL_POINTS", 0) / 5)
                                  : 8;
    run_kills(false, env_number("DOLBRIX_V2_KILL_POINTS", fallback), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Loops, KillDuringFormat2Change,
                         ::testing::Values(LoopKind::add, LoopKind::remove, LoopKind::password,
                                           LoopKind::compact, LoopKind::upgrade),
                         [](const ::testing::TestParamInfo<LoopKind>& info) {
                             std::string name = testing::loop_kind_name(info.param);
                             name[0] = static_cast<char>(name[0] - 'a' + 'A');
                             return name;
                         });

}  // namespace
}  // namespace dolbrix
