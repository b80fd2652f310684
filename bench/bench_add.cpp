// dolbrix_bench_add: adding a 256 MiB file to an empty fast-mode vault and saving, for a file of
// noise (as an already compressed or encrypted file is) and one of text, each in a child process
// of its own. Each is set against what the add and save cannot avoid, measured in the same run:
// reading the file, one AES-256-GCM pass over its size, and writing and fsyncing as many bytes.
// The key is derived at open, before the clock, as it is for every save of an open vault; first
// touching the fresh memory the file is read into is a row of its own, not in the floor. Text
// must also be deflated, so its row shows the vault file's size too: a faster add that stored
// text would show there. DOLBRIX_BENCH_REPEAT=3 takes the best of three.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_refs.h"
#include "bench/bench_support.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 256 * kMiB;
// Adding noise: at most this much over the floor, since nothing is there to compress.
constexpr double kNoiseTarget = 1.2;

void write_file(const fs::path& path, void (*fill)(std::uint8_t*, std::size_t, std::uint64_t),
                std::uint64_t seed) {
    SecureBytes data(kFileSize);
    fill(data.data(), data.size(), seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(kFileSize));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The empty vault copied aside, opened (its key derived), then the clock on the add and the save.
Measurement add_and_save(const fs::path& empty, const fs::path& file, const fs::path& scratch) {
    return run([&](const auto& start) {
        copy_vault(empty, scratch);
        auto container = std::make_unique<VaultContainer>(scratch);
        container->open();
        VirtualFileSystem vfs(std::move(container));
        vfs.load(kPassword);
        start();
        vfs.add_file(file, "/added.bin");
        vfs.save();
        stop_clock();
    });
}

void print_row(const char* name, const Measurement& m, double floor, double target,
               const fs::path& vault) {
    if (!m.ok) {
        std::printf("| %s | failed: %s | | | | | |\n", name, m.error.c_str());
        return;
    }
    char goal[32] = "";
    if (target > 0) {
        std::snprintf(goal, sizeof goal, "<= %.2f", target);
    }
    std::printf("| %s | %.2f | %.0f | %.2f | %.2f | %s | %.1f |\n", name, m.seconds, m.peak_mib,
                floor, m.seconds / floor, goal,
                static_cast<double>(fs::file_size(vault)) / static_cast<double>(kMiB));
}

int run_all() {
    const fs::path empty = work_dir() / "empty.vault";
    const fs::path noise = work_dir() / "noise.bin";
    const fs::path text = work_dir() / "text.bin";
    const fs::path scratch = work_dir() / "scratch.vault";
    {
        VaultContainer container(empty);
        container.open();
        container.create_new(kPassword, true);
    }
    write_file(noise, fill_random, 41);
    write_file(text, fill_text, 42);
    std::printf("Work folder %s; a %zu MiB file added to an empty fast-mode vault and saved.\n",
                work_dir().c_str(), kFileSize / kMiB);

    const Measurement read_noise = measure_read(noise);
    const Measurement read_text = measure_read(text);
    const Measurement gcm = measure_gcm(kFileSize);
    const Measurement write = measure_write(kFileSize);
    // Shown, not counted: the blob the file is read into is fresh memory, as every add's is.
    const Measurement touch = measure_first_touch(kFileSize, true);
    for (const Measurement* m : {&read_noise, &read_text, &gcm, &write}) {
        if (!m->ok) {
            std::fprintf(stderr, "a reference failed: %s\n", m->error.c_str());
            return 1;
        }
    }
    const double sealed = gcm.seconds + write.seconds;
    std::printf(
        "\n| measurement | wall s | peak MiB | floor s | ratio | target | vault MiB |\n"
        "|---|---|---|---|---|---|---|\n");
    std::printf("| ref: read of the noise file | %.2f | | | | | |\n", read_noise.seconds);
    std::printf("| ref: AES-256-GCM pass | %.2f | | | | | |\n", gcm.seconds);
    std::printf("| ref: write + fsync | %.2f | | | | | |\n", write.seconds);
    std::printf(
        "| ref: first touch of fresh memory in huge pages (not in the floor) | %.2f | | | | | "
        "|\n",
        touch.seconds);
    print_row("add + save, 256 MiB of noise", add_and_save(empty, noise, scratch),
              read_noise.seconds + sealed, kNoiseTarget, scratch);
    print_row("add + save, 256 MiB of text", add_and_save(empty, text, scratch),
              read_text.seconds + sealed, 0, scratch);
    return 0;
}

}  // namespace
}  // namespace dolbrix::bench

int main() {
    int rc = 1;
    try {
        rc = dolbrix::bench::run_all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_add: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
