// dolbrix_bench_format2: vault format 2, where a change is appended and costs only the change.
// Each figure is set against the floor of its step, measured in the same run:
// - opening the large vault (1,024 files) and one of 100,000 small files, each as a fresh
//   process, against one standard key derivation + 50 ms, and against that derivation + 1.5
//   times parsing the same entries' index text;
// - adding a 1 MiB file and committing, and removing a file and committing, in a 16 MiB vault
//   and in the large one, against the two fdatasyncs of a commit (an fdatasync after a 1 MiB
//   append on the same disk), and the large vault's time beyond them against the small one's;
// - a password change against two key derivations + 20 ms;
// - how many bytes of the file each change rewrote, compared with a copy from before it;
// - extracting one 1 MiB file from the large vault as a fresh process (key derivation + 20 ms)
//   and all of it (inflating and writing the same bytes);
// - adding a folder of mixed files to an empty vault, against deflating them on every core the
//   process may use, sealing and writing the result with its fsync; and that add's peak memory.
// The large vault and the vault of small files use the standard key derivation, the others the
// fast one; where an open derives the key before the clock starts, its cost does not enter. The
// large vault holds 1 GiB of incompressible files of 1 MiB (16 GiB with
// DOLBRIX_BENCH_ADD_HUGE=1); the folder is 256 MiB (DOLBRIX_BENCH_FOLDER_MIB=1024 for the full
// 1 GiB). The short steps take the median of nine runs, the small and the large vault in turn;
// a fresh process the median of five, each beside a key derivation measured right before it,
// which its floors count. Pin it to two cores (taskset -c 2,3): the engine sizes its threads by the
// cores it may use.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_format2_steps.h"
#include "bench/bench_format2_support.h"
#include "bench/bench_memory.h"
#include "bench/bench_refs.h"
#include "bench/bench_support.h"
#include "core/cores.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;
using namespace format2;

constexpr std::size_t kSmallVaultFiles = 16;  // of 1 MiB
constexpr std::size_t kManyFiles = 100000;
constexpr std::size_t kSmallFileBytes = 100;

bool huge() {
    const char* env = std::getenv("DOLBRIX_BENCH_ADD_HUGE");
    return env != nullptr && std::string(env) == "1";
}

std::size_t folder_mib() {
    const char* env = std::getenv("DOLBRIX_BENCH_FOLDER_MIB");
    return env != nullptr && std::atoll(env) > 0 ? static_cast<std::size_t>(std::atoll(env)) : 256;
}

// One line of the table: a measured figure against its floor, the ratio held to `target` (none
// when 0).
struct Row {
    std::string name;
    std::string measured;
    std::string floor;
    double ratio = -1;
    double target = 0;
};
std::vector<Row> g_rows;

std::string seconds_text(double s) {
    char text[32];
    if (s < 0.01) {
        std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", s);
    }
    return text;
}

std::string kib_text(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    return text;
}

void note(Row row) {
    std::printf("%s: %s", row.name.c_str(), row.measured.c_str());
    if (!row.floor.empty()) {
        std::printf(" against %s: %.2fx", row.floor.c_str(), row.ratio);
    }
    std::printf("\n");
    std::fflush(stdout);
    g_rows.push_back(std::move(row));
}

void ref(const std::string& name, double seconds) {
    note({"ref: " + name, seconds_text(seconds), "", -1, 0});
}

void timed(const std::string& name, double seconds, double floor, const std::string& floor_name,
           double target) {
    note({name, seconds_text(seconds), seconds_text(floor) + " (" + floor_name + ")",
          seconds / floor, target});
}

void bytes_rows(const std::string& change, const Rewritten& r, double bound_total,
                double bound_inside) {
    note({"bytes rewritten by " + change + ", in all", kib_text(static_cast<double>(r.total())),
          kib_text(bound_total), static_cast<double>(r.total()) / bound_total, 1});
    if (bound_inside > 0) {
        note({"bytes rewritten by " + change + ", inside the old length",
              kib_text(static_cast<double>(r.inside_old)), kib_text(bound_inside),
              static_cast<double>(r.inside_old) / bound_inside, 1});
    }
}

void print_table() {
    std::printf("\n| measurement | measured | floor | ratio | target |\n|---|---|---|---|---|\n");
    for (const Row& row : g_rows) {
        std::string ratio;
        std::string target;
        if (row.ratio >= 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2fx", row.ratio);
            ratio = text;
        }
        if (row.target > 0) {
            // Judged as printed: a ratio that rounds to the target meets it.
            const bool met = std::round(row.ratio * 100) <= std::round(row.target * 100);
            char text[48];
            std::snprintf(text, sizeof text, "<= %.2fx%s", row.target, met ? "" : " NOT MET");
            target = text;
        }
        std::printf("| %s | %s | %s | %s | %s |\n", row.name.c_str(), row.measured.c_str(),
                    row.floor.c_str(), ratio.c_str(), target.c_str());
    }
}

// Makes a vault in a child of its own, so that this process stays small.
void make_in_child(const char* what, const std::function<void()>& make) {
    std::printf("Creating %s...\n", what);
    std::fflush(stdout);
    const Measurement made = measure_in_child([&](const auto& start) {
        start();
        make();
    });
    if (!made.ok) {
        throw std::runtime_error(std::string("cannot create ") + what + ": " + made.error);
    }
    std::printf("  made in %.0f s\n", made.seconds);
}

// The folder of mixed files the existing benchmarks add (bench_support's mixed vault content).
fs::path make_folder(std::size_t mib) {
    const fs::path folder = work_dir() / "folder";
    fs::create_directories(folder);
    const IndexJson metadata = mixed_index(mib * kMiB);
    for (const auto& item : metadata["files"].items()) {
        const std::string name(item.key());
        const SecureBytes content = mixed_file_content(mib * kMiB, name);
        std::ofstream out(folder / fs::path(name).filename(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        if (!out) {
            throw std::runtime_error("cannot write the folder");
        }
    }
    return folder;
}

void open_rows(const std::string& what, const fs::path& vault, std::size_t files, double parse) {
    const FreshRuns open = fresh_beside_kdf({"step-open", vault.string(), std::to_string(files)});
    const std::string name = "open (fresh process), " + what;
    timed(name, open.seconds, open.kdf_seconds + 0.050, "key derivation + 50 ms", 1);
    timed(name, open.seconds, open.kdf_seconds + 1.5 * parse, "key derivation + 1.5 x parse", 1);
}

// How often a reference is measured for the median of median_of.
constexpr int kReferenceRuns = 3;

// The median of kReferenceRuns runs of a reference whose first run on fresh disk or memory can take
// several times as long as the next.
double median_of(const std::function<Measurement()>& measure) {
    std::vector<double> seconds;
    for (int i = 0; i < kReferenceRuns; ++i) {
        const Measurement m = measure();
        if (!m.ok) {
            throw std::runtime_error("a reference failed: " + m.error);
        }
        seconds.push_back(m.seconds);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// The time of a change beyond its commit's two fdatasyncs.
double beyond_syncs(double seconds, double sync) {
    return std::max(seconds - 2 * sync, 1e-4);
}

int run_all() {
    const std::size_t large_files = huge() ? 16384 : 1024;
    const std::size_t large_mib = large_files;  // files of 1 MiB
    const std::size_t folder = folder_mib();
    std::printf(
        "Work folder %s; %zu usable cores; format-2 vaults: %zu MiB (%zu files of 1 MiB), "
        "%zu MiB, %zu files of %zu bytes; a folder of %zu MiB.\n",
        work_dir().c_str(), usable_cores(), large_mib, large_files, kSmallVaultFiles, kManyFiles,
        kSmallFileBytes, folder);
    // The large vault, a copy of it, its files extracted, the folder and its vault.
    const std::uint64_t needed = (3 * large_mib + 3 * folder + 64) * kMiB;
    if (fs::space(work_dir()).available < needed) {
        std::fprintf(stderr, "%ju MiB needed in %s\n", static_cast<std::uintmax_t>(needed / kMiB),
                     work_dir().c_str());
        return 1;
    }

    const fs::path large = work_dir() / "large.vault";
    const fs::path small = work_dir() / "small.vault";
    const fs::path many = work_dir() / "many.vault";
    const fs::path one_mib = work_dir() / "one_mib.bin";
    make_in_child("the large vault (standard key derivation)",
                  [&] { make_random_vault(large, large_files, kMiB, false); });
    make_in_child("the small vault (fast key derivation)",
                  [&] { make_random_vault(small, kSmallVaultFiles, kMiB, true); });
    make_in_child("the vault of small files (standard key derivation)",
                  [&] { make_small_file_vault(many, kManyFiles); });
    {
        std::vector<std::uint8_t> bytes(kMiB);
        fill_random(bytes.data(), bytes.size(), 7);
        std::ofstream(one_mib, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), kMiB);
    }
    const fs::path source_folder = make_folder(folder);
    // The inputs just written would otherwise still be going to disk during the first steps.
    ::sync();

    // The fresh processes are set against derivations measured beside them; the password
    // change against these.
    const double kdf = median_of(measure_kdf);
    const double fast_kdf = fast_kdf_seconds();
    const double sync = append_sync_seconds();
    const double parse_large = parse_seconds(large_files, random_file_name, kMiB);
    const double parse_many = parse_seconds(kManyFiles, small_file_name, kSmallFileBytes);
    ref("key derivation, standard", kdf);
    ref("key derivation, fast", fast_kdf);
    ref("fdatasync after a 1 MiB append", sync);
    ref("parse of the index text of " + std::to_string(large_files) + " files", parse_large);
    ref("parse of the index text of " + std::to_string(kManyFiles) + " files", parse_many);
    ref("a fresh process of this program that does nothing", run_fresh({"step-nothing"}).seconds);

    open_rows(std::to_string(large_files) + " files", large, large_files, parse_large);
    open_rows(std::to_string(kManyFiles) + " small files", many, kManyFiles, parse_many);

    const std::string large_tag = std::to_string(large_mib) + " MiB vault";
    const std::string small_tag = std::to_string(kSmallVaultFiles) + " MiB vault";
    const struct {
        Change change;
        const char* name;
    } commits[] = {{Change::add_1mib, "add 1 MiB + save"},
                   {Change::remove_one, "remove one file + save"}};
    const std::vector<ChangedVault> vaults = {{small, kSmallVaultFiles}, {large, large_files}};
    for (const auto& c : commits) {
        const std::vector<ChangeResult> done = change_on_copies(vaults, c.change, one_mib);
        const ChangeResult& in_small = done[0];
        const ChangeResult& in_large = done[1];
        timed(std::string(c.name) + ", " + small_tag, in_small.seconds, 2 * sync, "two fdatasyncs",
              0);
        timed(std::string(c.name) + ", " + large_tag, in_large.seconds, 2 * sync, "two fdatasyncs",
              0);
        if (c.change == Change::add_1mib) {
            // A change's cost must not grow with the vault: beyond the syncs, the large vault's
            // add against the small one's. (A remove takes about its syncs alone, so what is left
            // of it is below what the clock can tell apart.)
            timed(std::string(c.name) + " beyond its two fdatasyncs, " + large_tag,
                  beyond_syncs(in_large.seconds, sync), beyond_syncs(in_small.seconds, sync),
                  "the same in the " + small_tag, 1.2);
            bytes_rows("adding 1 MiB to the " + large_tag, in_large.rewritten, 1024 * 1024 + 65536,
                       4096);
        } else {
            bytes_rows("removing a file from the " + large_tag, in_large.rewritten, 65536, 0);
        }
    }
    const std::vector<ChangeResult> passwords = change_on_copies(vaults, Change::password, one_mib);
    const ChangeResult& password_small = passwords[0];
    const ChangeResult& password_large = passwords[1];
    timed("password change, " + small_tag + " (fast)", password_small.seconds, 2 * fast_kdf + 0.020,
          "two fast key derivations + 20 ms", 1);
    timed("password change, " + large_tag + " (standard)", password_large.seconds, 2 * kdf + 0.020,
          "two key derivations + 20 ms", 1);
    bytes_rows("a password change of the " + large_tag, password_large.rewritten, 4096, 0);

    const fs::path extracted = work_dir() / "one-extracted.bin";
    const FreshRuns one =
        fresh_beside_kdf({"step-extract", large.string(), random_file_name(large_files / 3),
                          extracted.string(), std::to_string(kMiB)});
    fs::remove(extracted);
    timed("extract one 1 MiB file (fresh process), " + large_tag, one.seconds,
          one.kdf_seconds + 0.020, "key derivation + 20 ms", 1);
    // Extracting first: the write reference then runs on the disk space the extracted files
    // gave back, as the extraction ran on the space the copies gave back. (On a virtual disk a
    // first write to fresh blocks can take several times as long as a write to blocks used.)
    const double extract_all = extract_all_seconds(large, large_files, kMiB);
    const double inflate = inflate_seconds(large_files, kMiB);
    // Writing 1 GiB at most in one go, scaled to the vault's size: the reference holds what it
    // writes in memory.
    const std::size_t written_at_once = std::min<std::size_t>(large_mib, 1024) * kMiB;
    const double write = median_of([&] { return measure_write(written_at_once); }) *
                         static_cast<double>(large_mib * kMiB) / written_at_once;
    ref("libdeflate inflating the " + large_tag + "'s files", inflate);
    ref("write + fsync of as many bytes", write);
    timed("extract all, " + large_tag, extract_all, inflate + write, "inflate + write", 1.2);

    std::uint64_t deflated = 0;
    const double deflate = deflate_all_cores_seconds(source_folder, &deflated);
    const double gcm = measure_gcm(deflated).seconds;
    const double written = median_of([&] { return measure_write(deflated); });
    const std::string folder_tag = std::to_string(folder) + " MiB mixed folder";
    ref("deflate of the " + folder_tag + " on every usable core", deflate);
    ref("AES-256-GCM pass over its deflated " + std::to_string(deflated / kMiB) + " MiB", gcm);
    ref("write + fsync of as many bytes", written);
    const BulkAdd bulk = bulk_add(source_folder);
    fs::remove_all(source_folder);
    timed("add + save of the " + folder_tag + " into an empty vault (vault " +
              std::to_string(bulk.vault_bytes / kMiB) + " MiB)",
          bulk.seconds, deflate + gcm + written, "deflate + seal + write + fsync", 0);
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.0f MiB", bulk.peak_mib);
    note({"peak memory of that add + save", peak,
          std::to_string(static_cast<int>(kBoundMiB + kFastKdfMiB)) + " MiB (bound)",
          bulk.peak_mib / (kBoundMiB + kFastKdfMiB), 1});

    print_table();
    return 0;
}

}  // namespace
}  // namespace dolbrix::bench

int main(int argc, char** argv) {
    // A step run as a fresh process of its own (bench_format2_support.h).
    if (const int step = dolbrix::bench::format2::run_step(argc, argv); step >= 0) {
        return step;
    }
    int rc = 1;
    try {
        rc = dolbrix::bench::run_all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_format2: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
