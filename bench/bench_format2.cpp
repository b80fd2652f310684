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
// The opens and extractions run on vaults of the standard key derivation, the changes on vaults
// of the fast one (the large vault is made in both; a password change is also measured on the
// standard one), opened before the clock starts. The large vault holds 1 GiB of incompressible
// files of 1 MiB (16 GiB with DOLBRIX_BENCH_ADD_HUGE=1); the folder is 256 MiB
// (DOLBRIX_BENCH_FOLDER_MIB=1024 for the full 1 GiB). The short steps take the median of nine
// runs, the small and the large vault in turn; a fresh process the median of five, each beside a
// key derivation measured right before it, which its floors count. Pin it to two cores
// (taskset -c 2,3): the engine sizes its threads by the cores it may use.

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

// The vaults and inputs of one run, and the references the sections share.
struct Run {
    std::size_t large_files = 0;  // of 1 MiB each
    fs::path large;               // standard key derivation: opened and extracted from
    fs::path large_fast;          // the same files, fast: changed
    fs::path small;               // fast, kSmallVaultFiles files of 1 MiB
    fs::path many;                // standard, kManyFiles small files
    fs::path one_mib;             // the file an add adds
    fs::path folder;              // the mixed folder
    std::string large_tag;
    std::string small_tag;
    double kdf = 0;
    double fast_kdf = 0;
    double sync = 0;
};

void make_inputs(Run& r) {
    r.large = work_dir() / "large.vault";
    r.large_fast = work_dir() / "large-fast.vault";
    r.small = work_dir() / "small.vault";
    r.many = work_dir() / "many.vault";
    r.one_mib = work_dir() / "one_mib.bin";
    make_in_child("the large vault (standard key derivation)",
                  [&] { make_random_vault(r.large, r.large_files, kMiB, false); });
    make_in_child("the large vault again (fast key derivation)",
                  [&] { make_random_vault(r.large_fast, r.large_files, kMiB, true); });
    make_in_child("the small vault (fast key derivation)",
                  [&] { make_random_vault(r.small, kSmallVaultFiles, kMiB, true); });
    make_in_child("the vault of small files (standard key derivation)",
                  [&] { make_small_file_vault(r.many, kManyFiles); });
    std::vector<std::uint8_t> bytes(kMiB);
    fill_random(bytes.data(), bytes.size(), 7);
    std::ofstream(r.one_mib, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), kMiB);
    r.folder = make_folder(folder_mib());
    // The inputs just written would otherwise still be going to disk during the first steps.
    ::sync();
}

void open_section(const Run& r) {
    const double parse_large = parse_seconds(r.large_files, random_file_name, kMiB);
    const double parse_many = parse_seconds(kManyFiles, small_file_name, kSmallFileBytes);
    ref("parse of the index text of " + std::to_string(r.large_files) + " files", parse_large);
    ref("parse of the index text of " + std::to_string(kManyFiles) + " files", parse_many);
    ref("a fresh process of this program that does nothing", run_fresh({"step-nothing"}).seconds);
    open_rows(std::to_string(r.large_files) + " files", r.large, r.large_files, parse_large);
    open_rows(std::to_string(kManyFiles) + " small files", r.many, kManyFiles, parse_many);
}

void change_section(const Run& r) {
    const std::vector<ChangedVault> vaults = {{r.small, kSmallVaultFiles},
                                              {r.large_fast, r.large_files}};
    const std::vector<ChangeResult> adds = change_on_copies(vaults, Change::add_1mib, r.one_mib);
    timed("add 1 MiB + save, " + r.small_tag, adds[0].seconds, 2 * r.sync, "two fdatasyncs", 0);
    timed("add 1 MiB + save, " + r.large_tag, adds[1].seconds, 2 * r.sync, "two fdatasyncs", 0);
    // A change's cost must not grow with the vault: beyond the syncs, the large vault's add
    // against the small one's.
    timed("add 1 MiB + save beyond its two fdatasyncs, " + r.large_tag,
          beyond_syncs(adds[1].seconds, r.sync), beyond_syncs(adds[0].seconds, r.sync),
          "the same in the " + r.small_tag, 1.2);
    bytes_rows("adding 1 MiB to the " + r.large_tag, adds[1].rewritten, 1024 * 1024 + 65536, 4096);

    // A remove takes about its syncs alone: what is left of it is below what the clock can tell
    // apart, so no ratio of the two vaults is drawn.
    const std::vector<ChangeResult> removes =
        change_on_copies(vaults, Change::remove_one, r.one_mib);
    timed("remove one file + save, " + r.small_tag, removes[0].seconds, 2 * r.sync,
          "two fdatasyncs", 0);
    timed("remove one file + save, " + r.large_tag, removes[1].seconds, 2 * r.sync,
          "two fdatasyncs", 0);
    bytes_rows("removing a file from the " + r.large_tag, removes[1].rewritten, 65536, 0);

    const std::vector<ChangeResult> passwords =
        change_on_copies(vaults, Change::password, r.one_mib);
    const double fast_floor = 2 * r.fast_kdf + 0.020;
    timed("password change, " + r.small_tag, passwords[0].seconds, fast_floor,
          "two fast key derivations + 20 ms", 1);
    timed("password change, " + r.large_tag, passwords[1].seconds, fast_floor,
          "two fast key derivations + 20 ms", 1);
    bytes_rows("a password change of the " + r.large_tag, passwords[1].rewritten, 4096, 0);
    // What a user's vault pays: the standard derivation.
    const std::vector<ChangeResult> standard =
        change_on_copies({{r.large, r.large_files}}, Change::password, r.one_mib);
    timed("password change, " + r.large_tag + ", standard key derivation", standard[0].seconds,
          2 * r.kdf + 0.020, "two key derivations + 20 ms", 1);
}

void extract_section(const Run& r) {
    const fs::path extracted = work_dir() / "one-extracted.bin";
    const FreshRuns one =
        fresh_beside_kdf({"step-extract", r.large.string(), random_file_name(r.large_files / 3),
                          extracted.string(), std::to_string(kMiB)});
    fs::remove(extracted);
    timed("extract one 1 MiB file (fresh process), " + r.large_tag, one.seconds,
          one.kdf_seconds + 0.020, "key derivation + 20 ms", 1);
    // Extracting first: the write reference then runs on the disk space the extracted files
    // gave back, as the extraction ran on the space the copies gave back. (On a virtual disk a
    // first write to fresh blocks can take several times as long as a write to blocks used.)
    const double extract_all = extract_all_seconds(r.large, r.large_files, kMiB);
    const double inflate = inflate_seconds(r.large_files, kMiB);
    // Writing 1 GiB at most in one go, scaled to the vault's size: the reference holds what it
    // writes in memory.
    const std::size_t mib = r.large_files;
    const std::size_t written_at_once = std::min<std::size_t>(mib, 1024) * kMiB;
    const double write = median_of([&] { return measure_write(written_at_once); }) *
                         static_cast<double>(mib * kMiB) / static_cast<double>(written_at_once);
    ref("libdeflate inflating the " + r.large_tag + "'s files", inflate);
    ref("write + fsync of as many bytes", write);
    timed("extract all, " + r.large_tag, extract_all, inflate + write, "inflate + write", 1.2);
}

void bulk_section(const Run& r) {
    std::uint64_t deflated = 0;
    const double deflate = deflate_all_cores_seconds(r.folder, &deflated);
    const double gcm = measure_gcm(deflated).seconds;
    const double written = median_of([&] { return measure_write(deflated); });
    const std::string folder_tag = std::to_string(folder_mib()) + " MiB mixed folder";
    ref("deflate of the " + folder_tag + " on every usable core", deflate);
    ref("AES-256-GCM pass over its deflated " + std::to_string(deflated / kMiB) + " MiB", gcm);
    ref("write + fsync of as many bytes", written);
    const BulkAdd bulk = bulk_add(r.folder);
    timed("add + save of the " + folder_tag + " into an empty vault (vault " +
              std::to_string(bulk.vault_bytes / kMiB) + " MiB)",
          bulk.seconds, deflate + gcm + written, "deflate + seal + write + fsync", 0);
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.0f MiB", bulk.peak_mib);
    note({"peak memory of that add + save", peak,
          std::to_string(static_cast<int>(kBoundMiB + kFastKdfMiB)) + " MiB (bound)",
          bulk.peak_mib / (kBoundMiB + kFastKdfMiB), 1});
}

int run_all() {
    Run r;
    r.large_files = huge() ? 16384 : 1024;
    r.large_tag = std::to_string(r.large_files) + " MiB vault";
    r.small_tag = std::to_string(kSmallVaultFiles) + " MiB vault";
    const std::size_t folder = folder_mib();
    std::printf(
        "Work folder %s; %zu usable cores; format-2 vaults: %zu MiB (%zu files of 1 MiB; twice), "
        "%zu MiB, %zu files of %zu bytes; a folder of %zu MiB.\n",
        work_dir().c_str(), usable_cores(), r.large_files, r.large_files, kSmallVaultFiles,
        kManyFiles, kSmallFileBytes, folder);
    // The large vault twice, a copy of one, its files extracted, the folder and its vault.
    const std::uint64_t needed = (4 * r.large_files + 3 * folder + 64) * kMiB;
    if (fs::space(work_dir()).available < needed) {
        std::fprintf(stderr, "%ju MiB needed in %s\n", static_cast<std::uintmax_t>(needed / kMiB),
                     work_dir().c_str());
        return 1;
    }
    make_inputs(r);

    // The fresh processes are set against derivations measured beside them; the password
    // changes against these.
    r.kdf = median_of(measure_kdf);
    r.fast_kdf = fast_kdf_seconds();
    r.sync = append_sync_seconds();
    ref("key derivation, standard", r.kdf);
    ref("key derivation, fast", r.fast_kdf);
    ref("fdatasync after a 1 MiB append", r.sync);
    open_section(r);
    change_section(r);
    extract_section(r);
    bulk_section(r);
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
