// Extraction under a helper thread that keeps swapping links in at the destination and for a
// folder that extraction creates: no byte may land outside the chosen folder, however the race
// falls. Each test runs a bounded number of extractions and prints what it saw.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr int kExtractions = 300;

class VfsExtractRace : public testing::MemoryVaultTest {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        fs::create_directories(out);
        fs::create_directories(outside);
        victim = dir.write("outside/victim", "victim");
        add("/name", "extracted bytes");
    }
    void TearDown() override { stop_racer(); }

    // Runs `step` over and over on a helper thread until the test stops it.
    void start_racer(std::function<void()> step) {
        racer = std::thread([this, step = std::move(step)] {
            while (!stop.load()) {
                step();
                ++steps;
            }
        });
    }
    // Runs one extraction while the helper is known to be running: waits (a bounded time) for
    // it to take a step first. Returns the error text, and whether it stepped meanwhile.
    std::pair<std::string, bool> extract_while_racing(const fs::path& destination) {
        const long before = steps.load();
        for (int spin = 0; spin < 100000 && steps.load() == before; ++spin) {
            std::this_thread::yield();
        }
        const long started = steps.load();
        std::string error = testing::vfs_error_of([&] { vfs.extract_file("/name", destination); });
        return {std::move(error), steps.load() != started};
    }
    void stop_racer() {
        stop = true;
        if (racer.joinable()) {
            racer.join();
        }
    }
    // Whether anything outside the chosen folder changed: the victim's bytes, or any entry
    // there besides the victim and the folders of `kept`. Puts it back if so.
    bool wrote_outside(const fs::path& kept = {}) {
        bool changed = read_file(victim) != "victim";
        std::vector<fs::path> strays;
        for (auto it = fs::recursive_directory_iterator(outside);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            const bool kept_folder = !kept.empty() && it->is_directory() &&
                                     (kept / "").string().rfind((path / "").string(), 0) == 0;
            if (path != victim && !kept_folder) {
                strays.push_back(path);
            }
        }
        for (const fs::path& stray : strays) {
            changed = true;
            fs::remove_all(stray);
        }
        if (changed) {
            dir.write("outside/victim", "victim");
        }
        return changed;
    }

    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    fs::path victim;
    std::atomic<bool> stop{false};
    std::atomic<long> steps{0};
    std::thread racer;
};

// Puts `make(temporary name)` in place of `target` in one rename, so the destination is never
// missing, only ever something else.
template <class Make>
void swap_in(const fs::path& target, const fs::path& temporary, Make make) {
    ::unlink(temporary.c_str());
    if (make(temporary.c_str()) == 0) {
        ::rename(temporary.c_str(), target.c_str());
    }
}

TEST_F(VfsExtractRace, TheDestinationSwappedForLinksIsNeverWrittenThrough) {
    const fs::path destination = out / "name";
    const std::string victim_path = victim.string();
    start_racer([&, round = 0]() mutable {
        switch (round++ % 3) {
            case 0:
                swap_in(destination, out / ".racer-file", [](const char* path) {
                    FILE* f = std::fopen(path, "w");
                    return f != nullptr && std::fclose(f) == 0 ? 0 : -1;
                });
                break;
            case 1:
                swap_in(destination, out / ".racer-link",
                        [&](const char* path) { return ::symlink(victim_path.c_str(), path); });
                break;
            default:
                swap_in(destination, out / ".racer-hard",
                        [&](const char* path) { return ::link(victim_path.c_str(), path); });
                break;
        }
    });

    int written = 0;
    int refused = 0;
    int raced = 0;
    int outside_writes = 0;
    for (int i = 0; i < kExtractions; ++i) {
        const auto [error, overlapped] = extract_while_racing(destination);
        raced += overlapped ? 1 : 0;
        if (error == "<no error>") {
            ++written;
        } else {
            ++refused;
            // Only the check that sees a link pointing outside may refuse here.
            EXPECT_EQ(error, "Unsafe extraction path: " + destination.string());
        }
        outside_writes += wrote_outside() ? 1 : 0;
    }
    stop_racer();

    std::cout << "destination race: " << kExtractions << " extractions (" << raced
              << " with a swap during them), " << written << " written, " << refused << " refused, "
              << outside_writes << " wrote outside the folder\n";
    EXPECT_EQ(outside_writes, 0);
    EXPECT_GT(raced, 0);  // the helper really ran alongside
}

TEST_F(VfsExtractRace, AFolderSwappedForALinkAfterItWasCreatedIsNeverEntered) {
    // Each extraction creates its own folders out/made-N/a/b/.../p. The helper has a link ready
    // to an outside folder that holds the same a/b/.../p, and the moment made-N exists it moves
    // it aside and renames the link into its place. It never puts a link where nothing was:
    // that would be a link of the caller's own, which extraction follows.
    const fs::path inner = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p";
    const fs::path tree = outside / "tree";
    fs::create_directories(tree / inner);
    std::atomic<int> current{0};
    start_racer([&, prepared = -1, swapped = -1]() mutable {
        const int i = current.load();
        const std::string made = (out / ("made-" + std::to_string(i))).string();
        if (i != prepared) {
            ::symlink(tree.c_str(), (made + ".link").c_str());
            prepared = i;
        }
        if (i != swapped && ::rename(made.c_str(), (made + ".aside").c_str()) == 0) {
            ::rename((made + ".link").c_str(), made.c_str());
            swapped = i;
        }
    });

    int written = 0;
    int failed = 0;
    int swapped = 0;
    int outside_writes = 0;
    for (int i = 0; i < kExtractions; ++i) {
        current = i;
        const fs::path made = out / ("made-" + std::to_string(i));
        // Several folders deep, so that creating them takes a while after the first appears.
        const auto [error, overlapped] = extract_while_racing(made / inner / "name");
        swapped += fs::is_symlink(made) ? 1 : 0;
        if (error == "<no error>") {
            ++written;
        } else {
            ++failed;
            EXPECT_EQ(error.rfind("Failed to extract file: cannot open folder ", 0), 0u) << error;
        }
        outside_writes += wrote_outside(tree / inner) ? 1 : 0;
    }
    stop_racer();

    std::cout << "folder race: " << kExtractions << " extractions (" << swapped
              << " had their folder swapped), " << written << " written, " << failed
              << " failed on a swapped folder, " << outside_writes << " wrote outside the folder\n";
    EXPECT_EQ(outside_writes, 0);
    EXPECT_GT(swapped, 0);  // the helper really ran alongside
}

}  // namespace
}  // namespace dolbrix
