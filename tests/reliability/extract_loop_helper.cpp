// The process that the extraction kill test kills: opens a vault read-only and extracts every
// file into one folder, counting the moments of its work (each step of bytes written, each file
// started and each placed, on whichever thread they happen) and sending itself SIGKILL at the
// chosen one, so that a kill lands at the same point of the work however loaded the machine is.
// Run with no kill point, it prints "events <n>" once the extraction is complete.
//
// Usage: dolbrix_extract_loop <vault> <password> <folder> keep|replace unnamed|named <kill at>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/format/container.h"
#include "core/io/unnamed_file.h"
#include "core/vfs/vfs.h"

namespace {

std::atomic<unsigned long> g_events{0};
unsigned long g_kill_at = 0;

void event() {
    if (++g_events == g_kill_at) {
        ::raise(SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <vault> <password> <folder> keep|replace unnamed|named <kill at>\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path vault = argv[1];
    const std::string password = argv[2];
    const std::filesystem::path folder = argv[3];
    const auto existing = std::string(argv[4]) == "keep" ? dolbrix::io::ExistingEntry::keep
                                                         : dolbrix::io::ExistingEntry::replace;
    dolbrix::io::allow_unnamed_files(std::string(argv[5]) == "unnamed");
    g_kill_at = std::stoul(argv[6]);
    try {
        auto container = std::make_unique<dolbrix::VaultContainer>(vault);
        container->open(dolbrix::OpenMode::read_only);
        dolbrix::VirtualFileSystem vfs(std::move(container));
        vfs.load(password);
        std::vector<dolbrix::VirtualFileSystem::Extraction> files;
        for (const std::string& path : vfs.list_files()) {
            files.push_back({path, folder / std::filesystem::path(path).filename(), existing});
        }
        vfs.set_progress([](std::uint64_t, std::uint64_t) { event(); });
        vfs.extract_files(
            files, [](std::size_t) { event(); }, [](std::size_t) { event(); });
        if (g_kill_at == 0) {
            std::printf("events %lu\n", g_events.load());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract loop failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
