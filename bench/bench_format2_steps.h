#pragma once
// The measurements of dolbrix_bench_format2: the references each step is set against and the
// steps themselves, each in a child process or a fresh process of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_format2_support.h"

namespace dolbrix::bench::format2 {

// The short steps take the median of kShortRuns runs, the fresh processes of kFreshRuns after
// one that is not counted.
inline constexpr int kShortRuns = 9;
inline constexpr int kFreshRuns = 5;

// The fdatasync after a 1 MiB append to a file in the work folder: the median of nine.
double append_sync_seconds();
// One fast-mode key derivation.
double fast_kdf_seconds();
// codec::parse_json of the index text of `count` entries named by `name_of`, each of `size`
// bytes, as a format-1 vault's index holds them (entries packed, as an open keeps them).
double parse_seconds(std::size_t count, std::string (*name_of)(std::size_t), std::size_t size);

// The medians of a fresh process's runs (see kFreshRuns) and of a standard key derivation
// measured right before each (the floors are set against it), and the largest peak.
struct FreshRuns {
    double seconds = 0;
    double kdf_seconds = 0;
    double peak_mib = 0;
};
FreshRuns fresh_beside_kdf(const std::vector<std::string>& args);

enum class Change { add_1mib, remove_one, password };
// A vault of make_random_vault, with its number of files.
struct ChangedVault {
    std::filesystem::path path;
    std::size_t files = 0;
};
struct ChangeResult {
    double seconds = 0;
    Rewritten rewritten;
};
// The change made kShortRuns times on one copy of each vault, the vaults in turn so that a drift
// of the machine meets them all, each run in a child after an open that derives the key and a
// sync, the clock on the change and its commit only. For each vault: the median, and the bytes
// its first run rewrote against the vault it was copied from. `one_mib` is the file the add adds.
std::vector<ChangeResult> change_on_copies(const std::vector<ChangedVault>& vaults, Change change,
                                           const std::filesystem::path& one_mib);

// Every file of a vault of make_random_vault extracted by one extract_files into a new folder
// (the key derived before the clock), and what that cannot avoid: libdeflate inflating the
// files' bytes (a sample of them deflated by zlib before the clock, scaled to all of them) and
// writing them as as many files, with one syncfs.
double extract_all_seconds(const std::filesystem::path& vault, std::size_t files, std::size_t size);
double inflate_seconds(std::size_t files, std::size_t size);
double write_files_seconds(std::size_t files, std::size_t size);

// Each file of `folder` added to a new, empty fast-mode format-2 vault and saved: the time and
// the peak memory of the add and the save, and the vault's size after it.
struct BulkAdd {
    double seconds = 0;
    double peak_mib = 0;
    std::uint64_t vault_bytes = 0;
};
BulkAdd bulk_add(const std::filesystem::path& folder);
// What that add cannot avoid: each file deflated at zlib's default level on every core the
// process may use; `deflated` is set to the bytes that come out.
double deflate_all_cores_seconds(const std::filesystem::path& folder, std::uint64_t* deflated);

}  // namespace dolbrix::bench::format2
