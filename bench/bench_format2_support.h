#pragma once
// Helpers of dolbrix_bench_format2: the format-2 vaults it measures, the steps it runs as a fresh
// process of its own (this same program, started again with a step's arguments), and how many
// bytes of a vault file a change rewrote.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dolbrix::bench::format2 {

// Stored file `k` of a vault of make_random_vault: its name and its bytes.
std::string random_file_name(std::size_t k);
void fill_random_file(std::uint8_t* out, std::size_t size, std::size_t k);

// A new format-2 vault of `count` files of `size` incompressible bytes each (real content in the
// file, no holes), added and saved through the engine a batch of about 64 MiB at a time, so that
// memory holds one batch at most. Standard or fast key derivation.
void make_random_vault(const std::filesystem::path& path, std::size_t count, std::size_t size,
                       bool fast_mode);
// Stored file `i` of a vault of make_small_file_vault.
std::string small_file_name(std::size_t i);
// A new standard-mode format-2 vault of `count` files of 100 bytes of text in 100 folders,
// saved once.
void make_small_file_vault(const std::filesystem::path& path, std::size_t count);

// A whole process: its wall time from its start to its end, and its peak resident memory.
struct FreshRun {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};
// Runs this program again with `args` (one of the steps below), its output to /dev/null.
FreshRun run_fresh(const std::vector<std::string>& args);
// The steps a fresh process runs:
//   step-nothing                           starts and ends
//   step-open VAULT COUNT                  opens the vault and checks that it holds COUNT files
//   step-extract VAULT NAME OUT SIZE       opens the vault and extracts NAME (SIZE bytes) to OUT
// Returns the process's exit code when `argv` names one, otherwise -1.
int run_step(int argc, char** argv);

// What a change did to a vault file, compared byte by byte with a copy from before it.
struct Rewritten {
    std::uint64_t inside_old = 0;  // bytes of the old length that differ (or are gone)
    std::uint64_t appended = 0;    // bytes beyond the old length
    std::uint64_t total() const noexcept { return inside_old + appended; }
};
Rewritten rewritten_bytes(const std::filesystem::path& before, const std::filesystem::path& after);

}  // namespace dolbrix::bench::format2
