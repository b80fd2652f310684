// The file view on a vault of 100,000 files (100 bytes each, in 100 folders, fast-mode key
// derivation): the engine's listing, then the time from handing it to the view until the first
// rows are painted,
// the memory that the view adds over the loaded index, and one filter keystroke and one sort
// click on the whole list. Offscreen Qt platform, in a child process of its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "bench/bench_offscreen.h"
#include "bench/bench_support.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/screen_controller.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

// An int, as rowCount() is, which is compared with it; sizes and offsets are widened before they
// are multiplied by it.
constexpr int kFiles = 100'000;
constexpr int kFolders = 100;
constexpr std::size_t kFileSize = 100;

// Resident memory of this process now, in MiB.
double resident_mib() {
    // The first two numbers in statm are counts of pages, so the second is scaled by the page
    // size: 25,600 pages of 4,096 bytes are 100 MiB. Both start at zero, so a failed read gives 0
    // MiB.
    std::ifstream in("/proc/self/statm");
    long pages_total = 0;
    long pages_resident = 0;
    in >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           static_cast<double>(kMiB);
}

// Writes the index entries directly instead of adding files one by one: each entry names a
// 100-byte slice of a single blob, and one save stores them all. The slices must tile the blob
// exactly.
void make_file_view_vault(const fs::path& path) {
    VaultContainer container(path);
    container.open();
    container.create_new(kPassword, true);
    IndexJson files = IndexJson::object();
    for (int i = 0; i < kFiles; ++i) {
        // Neighbouring files go to different folders: file 12345 becomes /mapp45/fil12345.txt, and
        // each folder gets 1,000 files.
        const std::string key =
            "/mapp" + std::to_string(i % kFolders) + "/fil" + std::to_string(i) + ".txt";
        IndexJson entry = IndexJson::object();
        // The last file starts at 99,999 * 100 = 9,999,900 and ends at 10,000,000, the size of the
        // blob made below.
        entry["offset"] = static_cast<std::uint64_t>(i) * kFileSize;
        entry["size"] = kFileSize;
        entry["created"] = "2026-12-16 10:00:00";
        entry["modified"] = "2026-12-16 10:00:00";
        entry["mime_type"] = "text/plain";
        files[key.c_str()] = std::move(entry);
    }
    IndexJson metadata = VirtualFileSystem::create_empty();
    metadata["files"] = std::move(files);
    SecureBytes blob(static_cast<std::size_t>(kFiles) * kFileSize, 0);
    fill_text(blob.data(), blob.size(), 5);
    (void)container.save(kPassword, metadata, StoredBlob(std::move(blob)));
}

// MainInterface needs a controller; this one ignores every request, so nothing but the view's own
// work is in the times.
class NoController : public ScreenController {
  public:
    void create_vault_at_path(const QString&, const QString&) override {}
    void open_vault_at_path(const QString&, const QString&) override {}
    void add_files_to_vault(const std::vector<std::filesystem::path>&) override {}
    void extract_files_from_vault(const QStringList&, const QString&) override {}
    void delete_files_from_vault(const QStringList&) override {}
    void change_vault_password(const QString&, const QString&, bool, PasswordChangeDone) override {}
    int lock_after_minutes() const override { return 0; }
    void set_lock_after_minutes(int) override {}
    void _logout() override {}
    void show_manual() override {}
    void show_about() override {}
    std::filesystem::path assets_directory() const override { return {}; }
    QStringList choose_files_to_add(const QString&) override { return {}; }
};

// Counts the paint events of the list's viewport.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    // Counts the event, then passes on the base class's answer, which lets it through: the
    // viewport still paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Seconds and MiB from one run; -1 stands for a figure that was not measured.
struct ViewNumbers {
    double listing_s = -1;     // the engine's listing (VirtualFileSystem::files)
    double first_rows_s = -1;  // from show_files to the first rows painted
    double resident_growth_mib = -1;
    double peak_growth_mib = -1;
    double filter_s = -1;
    double sort_s = -1;
    double index_mib = -1;
};

ViewNumbers g_numbers;

// The order matters: each memory figure is a difference from an earlier reading, and the filter
// and sort need the full list already shown.
Measurement measure_file_view(const fs::path& vault, ViewNumbers* numbers) {
    return measure_offscreen<ViewNumbers>(
        [&](QApplication&, const auto& start, ViewNumbers& n) {
            NoController controller;
            MainInterface view(nullptr, controller);
            view.resize(900, 600);
            view.show();
            PaintCounter counter;
            view.file_list->viewport()->installEventFilter(&counter);
            // Handles events until the viewport has painted once more. Call it only after a change
            // that makes the list repaint, since nothing else ends the loop.
            const auto paint_now = [&] {
                const int before = counter.paints;
                while (counter.paints == before) {
                    QApplication::processEvents();
                }
            };
            QApplication::processEvents();
            // Taken with the empty window already up, so that the window's own memory is not
            // counted as the index's.
            const double empty_mib = resident_mib();

            auto container = std::make_unique<VaultContainer>(vault);
            container->open(OpenMode::read_only);
            VirtualFileSystem vfs(std::move(container));
            vfs.load(kPassword);
            const double loaded_mib = resident_mib();
            // Everything that opening and loading left resident, not the index entries alone.
            n.index_mib = loaded_mib - empty_mib;

            start();
            QElapsedTimer clock;
            clock.start();
            // Made after loaded_mib was read, so the listing's memory counts towards the view's
            // growth.
            std::vector<FileInfo> listing = vfs.files();
            n.listing_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            clock.restart();
            view.show_files(std::move(listing));
            paint_now();
            n.first_rows_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            n.resident_growth_mib = resident_mib() - loaded_mib;
            // Checked outside the timed steps; a view showing only part of the list would
            // otherwise give too good a time.
            if (view.file_model->rowCount() != kFiles) {
                throw std::runtime_error("the view does not list every file");
            }

            clock.restart();
            // Set in one go, as one change of the text. "fil99" occurs in 1 + 10 + 100 + 1,000 =
            // 1,111 of the names (99, 990 to 999, and so on).
            view.filter_entry->setText(QStringLiteral("fil99"));
            paint_now();
            n.filter_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            // Cleared before the clock restarts, so that the sort works on the whole list and the
            // work setText does at once is not in its time.
            view.filter_entry->setText(QString());
            clock.restart();
            view.name_header->click();
            paint_now();
            n.sort_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;

            // VmHWM is the highest resident size since the process began, so it is read last; a
            // peak during loading would show in it too.
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("VmHWM:", 0) == 0) {
                    // The six characters of the label are skipped and strtod stops at the unit.
                    // With 307200 kB and 220 MiB loaded, the growth is 300 - 220 = 80 MiB.
                    n.peak_growth_mib =
                        std::strtod(line.c_str() + 6, nullptr) / 1024.0 - loaded_mib;
                }
            }
        },
        numbers);
}

// The measuring is done once, before the benchmark loop, which only reports the result.
void file_view_100k(benchmark::State& state) {
    const fs::path vault = work_dir() / "file_view_100k.vault";
    // Made in a child, so that the memory this takes does not stay in the process the view's child
    // starts from.
    const Measurement made = measure_in_child([&](const auto& start) {
        start();
        make_file_view_vault(vault);
    });
    Measurement m;
    if (made.ok) {
        m = measure_file_view(vault, &g_numbers);
    } else {
        // A failed vault takes the same error path as a failed measurement.
        m = made;
    }
    fs::remove(vault);
    for (auto _ : state) {
        if (!m.ok) {
            // The library wants the loop left explicitly after SkipWithError.
            state.SkipWithError(m.error.c_str());
            break;
        }
        // Manual time is given in seconds and shown in the registered unit: 0.21 s appears as 210
        // ms.
        state.SetIterationTime(g_numbers.first_rows_s);
    }
    if (!m.ok) {
        return;
    }
    state.counters["listing_s"] = g_numbers.listing_s;
    state.counters["first_rows_s"] = g_numbers.first_rows_s;
    state.counters["growth_MiB"] = g_numbers.resident_growth_mib;
    state.counters["peak_growth_MiB"] = g_numbers.peak_growth_mib;
    state.counters["filter_s"] = g_numbers.filter_s;
    state.counters["sort_s"] = g_numbers.sort_s;
    std::printf(
        "\n| file view, 100,000 files in 100 folders | measured | target |\n|---|---|---|\n"
        "| the engine's listing (files()) | %.3f s | |\n"
        "| first rows painted after show_files | %.3f s | at most 0.3 s |\n"
        "| resident memory added over the loaded index (%.0f MiB) | %.1f MiB (peak %.1f MiB) "
        "| at most 100 MiB |\n"
        "| one filter keystroke, repainted | %.3f s | |\n"
        "| sort by name, repainted | %.3f s | |\n\n",
        g_numbers.listing_s, g_numbers.first_rows_s, g_numbers.index_mib,
        g_numbers.resident_growth_mib, g_numbers.peak_growth_mib, g_numbers.filter_s,
        g_numbers.sort_s);
}

// Registered with the program's other benchmarks; --benchmark_filter=file_view runs it alone.
const bool registered = [] {
    benchmark::RegisterBenchmark("file_view/100k_files", file_view_100k)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // The value only gives the constant something to be initialised with.
    return true;
}();

}  // namespace
}  // namespace dolbrix::bench
