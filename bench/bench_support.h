#pragma once
// Helpers of the benchmark program: measuring one piece of work in a child process (wall time
// and peak resident memory), generating mixed-content vaults, and the temporary folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/memory/secure_buffer.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {

inline constexpr const char* kPassword = "bench-password";
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Measurement {
    bool ok = false;
    double seconds = 0;   // the timed part only
    double peak_mib = 0;  // peak resident memory of the timed part (setup state included)
    std::string error;
};

// The body runs in a forked child. It does its setup, calls `start()` (which resets the peak
// resident size and starts the clock) and returns when the timed work is done.
using Body = std::function<void(const std::function<void()>& start)>;
Measurement measure_in_child(const Body& body);
// Ends the timed part of the running body early (in the child, after `start()`): what the body
// does afterwards, such as wiping and unmapping its large buffers, is not counted. Without it
// the clock stops when the body returns.
void stop_clock();
// How often run() measures: DOLBRIX_BENCH_REPEAT, or once.
int repeats();
// Runs `body` repeats() times, each in a child of its own; reports the fastest time and the
// largest peak.
Measurement run(const Body& body);

// Deterministic content: incompressible bytes, or text-like lines that zlib shrinks about 3x.
void fill_random(std::uint8_t* out, std::size_t size, std::uint64_t seed);
void fill_text(std::uint8_t* out, std::size_t size, std::uint64_t seed);

// A vault of `total` bytes of stored files, half of them random and half text-like, written
// through the engine in standard mode. Returns the number of stored files.
std::size_t make_vault(const std::filesystem::path& path, std::size_t total);
// The index of that vault: every other file text, the rest noise.
IndexJson mixed_index(std::size_t total);
// A new empty standard-mode vault at `path`, opened with the key its creation derived, as the
// window's create and open do.
std::unique_ptr<VirtualFileSystem> create_and_open(const std::filesystem::path& path);
// The vault make_vault makes, for a content too large to hold in memory at once: an empty vault
// opened through the engine, the files added in the index's order from a temporary source file
// each, and a save after every `batch` bytes added, so that memory holds one batch (its bytes
// and their compressed pieces) at most. Tells stdout how far it has come. Returns the number of
// stored files.
std::size_t make_vault_streamed(const std::filesystem::path& path, std::size_t total,
                                std::size_t batch);
// The bytes that a vault of make_vault (or make_vault_streamed) of `total` bytes stores under
// `vault_path`; empty when it stores no such file.
SecureBytes mixed_file_content(std::size_t total, std::string_view vault_path);

// A vault as another program writes it: the payload compressed as one ordinary zlib stream (no
// pieces), sealed under a fast-mode header. The blob is `total` bytes of random data, stored as
// 4 MiB files, followed by `trailing` bytes that no index entry describes (the leftovers of a
// removal that did not compact the blob).
void make_other_writer_vault(const std::filesystem::path& path, std::size_t total,
                             std::size_t trailing);

// A plain file of `size` bytes, first half random, second half text-like.
void make_mixed_file(const std::filesystem::path& path, std::size_t size, std::uint64_t seed);

// The sizes (MiB) chosen by DOLBRIX_BENCH_SIZES, or 16, 256 and 1024.
std::vector<std::size_t> chosen_sizes();

// A fresh folder under the system's temporary folder; removed by remove_work_dir().
const std::filesystem::path& work_dir();
void remove_work_dir();

// Copies a file with the kernel's copy (outside any timed part).
void copy_vault(const std::filesystem::path& from, const std::filesystem::path& to);

// The longest gap between 5 ms timer ticks on the UI thread while AsyncOperations saves the
// vault at `vault` after adding a 1 MiB file (runs in a child, offscreen Qt platform).
Measurement ui_stall_during_save(const std::filesystem::path& vault,
                                 const std::filesystem::path& extra_file, double* longest_gap_ms);

}  // namespace dolbrix::bench
