#pragma once
// The rows of dolbrix_bench_memory: one dolbrix-cli command run as a process of its own, its peak
// resident memory against the bound it must hold.

#include <filesystem>
#include <string>
#include <vector>

namespace dolbrix::bench {

// What a command may hold besides its index and the key derivation's memory.
inline constexpr double kBoundMiB = 256;
// The fast mode's key derivation, which every vault of these benchmarks is made with.
inline constexpr double kFastKdfMiB = 64;

struct CliRun {
    bool ok = false;
    double peak_mib = 0;
};

struct MemoryRow {
    std::string name;
    CliRun run;
    double bound_mib;
};

// Runs dolbrix-cli with `args`, its output to /dev/null: its exit and peak resident memory.
CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& password_file);
// Prints the row as it is measured and keeps it for the table at the end.
void note(std::vector<MemoryRow>& rows, MemoryRow row);

// `dolbrix-cli add` of one large file and of a folder of a thousand files into an empty vault
// (bench_memory_add.cpp), each followed by the save it makes.
void add_memory_rows(const std::filesystem::path& dir, const std::filesystem::path& password,
                     std::vector<MemoryRow>& rows);

}  // namespace dolbrix::bench
