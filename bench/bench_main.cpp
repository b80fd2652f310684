// dolbrix_bench: wall time and peak resident memory of create, open, save, add and extract on
// standard-mode vaults of mixed content, each printed as a ratio to the sum of the costs that it
// cannot avoid, measured in the same run. Every measurement runs in a child process of its own,
// so that its peak resident size is its own. The references are in bench_refs.cpp.
// DOLBRIX_BENCH_SIZES=16384 (not in the default run) makes a 16 GiB vault through the engine,
// a few GiB at a time, and measures what must stay within the memory bound whatever the vault's
// size: opening it, listing it, extracting one file and saving after an add.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_refs.h"
#include "bench/bench_support.h"
#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBigFile = 256 * kMiB;
// Another program's vault: one ordinary zlib stream of random data, so the image is about as
// large as the blob. Its header asks for the fast key derivation, whose 64 MiB stay below what
// the read holds; the standard one's 512 MiB would hide it.
constexpr std::size_t kOtherWriterBlob = 96 * kMiB;
// Bytes after the last stored file that no index entry describes: the piece-wise opening cannot
// account for them, so this vault is read whole.
constexpr std::size_t kOtherWriterTrailing = kMiB;
// What opening may hold besides the image and the blob: the key derivation (64 MiB in fast
// mode, released before the read), the index, buffers and the allocator's slack.
constexpr std::size_t kOtherWriterSlack = 64 * kMiB;
// What an opened vault, and a save after adding to it, may hold besides its index, whatever the
// vault's size: the blob stays in the file.
constexpr double kBoundedMiB = 256;
// The index in memory, parsed, against its JSON text: an allowance for the budget above.
constexpr double kIndexPerTextByte = 10;
// Sizes from this one on are not held in memory by the references either: only the steps that
// must stay within kBoundedMiB are measured, against that bound.
constexpr std::size_t kLargeMiB = 8192;
// A vault of such a size is made by adding its files through the engine and saving after every
// this many bytes: the model holds what was added since the last save and its compressed pieces
// (a batch of the mixed content peaks at about 1.25 times its size), and every save rewrites the
// whole vault file, so the batch is as large as the memory beside the other measurements allows.
constexpr std::size_t kLargeBatch = std::size_t{2} << 30;

struct Row {
    std::string name;
    double seconds = 0;
    double peak_mib = 0;
    double reference = 0;  // seconds; 0 for the references themselves
    double target = 0;     // the largest ratio aimed at; 0 where none is set
};

std::vector<Row> g_rows;

// One child-process measurement per benchmark: a single iteration with the measured time.
template <class Fn>
void add(const std::string& name, Fn fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}
std::map<std::string, double> g_refs;  // "kdf", "gcm/<size>", ...

fs::path vault_of(std::size_t mib) {
    return work_dir() / ("vault_" + std::to_string(mib) + ".vault");
}
fs::path other_writer_vault() {
    return work_dir() / "other_writer.vault";
}
fs::path scratch() {
    return work_dir() / "scratch.vault";
}

void report(benchmark::State& state, const std::string& name, const Measurement& m,
            double reference, double target = 0) {
    for (auto _ : state) {
        if (!m.ok) {
            state.SkipWithError(m.error.c_str());
            break;
        }
        state.SetIterationTime(m.seconds);
    }
    if (!m.ok) {
        return;
    }
    state.counters["peak_MiB"] = m.peak_mib;
    if (reference > 0) {
        state.counters["ref_s"] = reference;
        state.counters["ratio"] = m.seconds / reference;
    }
    if (target > 0) {
        state.counters["target"] = target;
    }
    g_rows.push_back({name, m.seconds, m.peak_mib, reference, target});
}

// What an open vault of `mib` MiB may hold at its peak: the fixed bound and its index.
double bounded_budget(std::size_t mib) {
    SecureBytes text;
    codec::append_json(mixed_index(mib * kMiB), text);
    return kBoundedMiB + kIndexPerTextByte * static_cast<double>(text.size()) / kMiB;
}

// A row of peak memory against a budget, its verdict in its name.
void add_memory_row(const std::string& name, const Measurement& m, double budget_mib) {
    const bool holds = m.peak_mib <= budget_mib;
    char text[96];
    std::snprintf(text, sizeof text, " (peak budget %.0f MiB: %s)", budget_mib,
                  holds ? "holds" : "EXCEEDED");
    const std::string row = name + text;
    if (std::none_of(g_rows.begin(), g_rows.end(), [&](const Row& r) { return r.name == row; })) {
        g_rows.push_back({row, m.seconds, m.peak_mib, 0, 0});
    }
}

// ---- scenarios -------------------------------------------------------------------------------

std::unique_ptr<VirtualFileSystem> open_vfs(const fs::path& path) {
    auto container = std::make_unique<VaultContainer>(path);
    container->open();
    auto vfs = std::make_unique<VirtualFileSystem>(std::move(container));
    vfs->load(kPassword);
    return vfs;
}

// Creating a vault as the program does: a new empty vault written, then opened. The clock
// stops once the vault is open; closing it afterwards is not part of creating it.
Measurement measure_create() {
    return run([](const auto& start) {
        const fs::path path = work_dir() / ("created_" + std::to_string(::getpid()) + ".vault");
        start();
        const std::unique_ptr<VirtualFileSystem> vfs = create_and_open(path);
        stop_clock();
        fs::remove(path);
    });
}

// The vault's key, derived as its open would derive it.
DerivedKey key_of(const fs::path& vault) {
    VaultContainer container(vault);
    OpenContainer open(container, OpenMode::read_only);
    const VaultHeader fields = open->read_header();
    return DerivedKey{fields.salt, fields.kdf_cost(),
                      open->crypto.derive_key(kPassword, fields.salt, fields.kdf_cost())};
}

std::size_t file_count_of(std::size_t mib) {
    return mixed_index(mib * kMiB)["files"].size();
}

// Each scenario stops the clock when its step is done, before the vault is let go of. On the
// sizes from kLargeMiB on, what the step left behind is checked after the clock as well: those
// vaults are made another way, and a step that did not do its work must not pass for a fast one.
Measurement scenario(const std::string& kind, std::size_t mib) {
    const fs::path vault = vault_of(mib);
    const bool large = mib >= kLargeMiB;
    return run([kind, vault, mib, large](const auto& start) {
        if (kind == "open") {
            auto container = std::make_unique<VaultContainer>(vault);
            container->open();
            VirtualFileSystem vfs(std::move(container));
            start();
            vfs.load(kPassword);
            stop_clock();
            return;
        }
        if (kind == "open_with_key" || kind == "open_with_key_and_list") {
            // The key derived before the clock: what the open then holds is its own.
            const DerivedKey key = key_of(vault);
            auto container = std::make_unique<VaultContainer>(vault);
            container->open();
            VirtualFileSystem vfs(std::move(container));
            start();
            vfs.load(kPassword, &key);
            const std::vector<std::string> names = vfs.list_files();
            stop_clock();
            if (kind == "open_with_key_and_list" && names.size() != file_count_of(mib)) {
                throw std::runtime_error("listed " + std::to_string(names.size()) + " files, not " +
                                         std::to_string(file_count_of(mib)));
            }
            return;
        }
        if (kind == "extract_one") {
            auto vfs = open_vfs(vault);
            const fs::path out = work_dir() / "extracted_one";
            const std::vector<std::string> names = vfs->list_files();
            const std::string& name = names[names.size() / 2];
            start();
            vfs->extract_file(name, out / "one");
            stop_clock();
            if (large) {
                const SecureBytes expected = mixed_file_content(mib * kMiB, name);
                SecureBytes got(fs::file_size(out / "one"));
                std::FILE* f = std::fopen((out / "one").c_str(), "rb");
                const bool read =
                    f != nullptr && std::fread(got.data(), 1, got.size(), f) == got.size();
                if (f != nullptr) {
                    std::fclose(f);
                }
                if (!read || expected.empty() || got != expected) {
                    throw std::runtime_error("the extracted " + name + " is not the file stored");
                }
            }
            fs::remove_all(out);
            return;
        }
        if (kind == "extract_all") {
            auto vfs = open_vfs(vault);
            const fs::path out = work_dir() / "extracted";
            // As the window and dolbrix-cli extract a selection: in one call.
            std::vector<VirtualFileSystem::Extraction> files;
            for (const std::string& name : vfs->list_files()) {
                files.push_back({name, out / name.substr(1)});
            }
            start();
            vfs->extract_files(files);
            stop_clock();
            fs::remove_all(out);
            return;
        }
        copy_vault(vault, scratch());
        auto vfs = open_vfs(scratch());
        if (kind == "save_after_add_1MiB") {
            vfs->add_file(work_dir() / "one_mib.bin", "/added/one_mib.bin");
            start();
        } else if (kind == "save_after_remove") {
            const auto names = vfs->list_files();
            vfs->remove_file(names[names.size() / 2]);
            start();
        } else {  // add_and_save_256MiB
            start();
            vfs->add_file(work_dir() / "big.bin", "/added/big.bin");
        }
        // Under the key the open derived, as every save of an open vault is.
        vfs->save();
        stop_clock();
        if (large && (vfs->is_dirty() || vfs->get_file_count() != file_count_of(mib) + 1)) {
            throw std::runtime_error("the save did not keep every file");
        }
    });
}

// Reading the vault file whole, as a save reads the file it replaces: kept as "read/<tag>".
void add_read_reference(const fs::path& vault, const std::string& tag) {
    add("ref/read/" + tag, [=](benchmark::State& s) {
        const Measurement m = measure_read(vault);
        g_refs["read/" + tag] = m.seconds;
        report(s, "ref: read of the vault file, " + tag, m, 0);
    });
}

// A vault whose size the references cannot hold in memory: opening it is set against what it
// cannot avoid that is measured here (the key derivation, and reading the file as it streams
// through), and the steps that must keep to kBoundedMiB are held to it. Nothing here holds the
// vault's size in memory.
void register_large_size(std::size_t mib) {
    const fs::path vault = vault_of(mib);
    const std::string tag = std::to_string(mib) + "MiB";
    const std::size_t files = file_count_of(mib);
    add_read_reference(vault, tag);
    add("open/" + tag, [=](benchmark::State& s) {
        report(s, "open against the key derivation and the read of the file, " + tag,
               scenario("open", mib), g_refs["kdf"] + g_refs["read/" + tag]);
    });
    const struct {
        const char* kind;
        std::string name;
        bool read_reference;
    } bounded[] = {
        {"open_with_key_and_list",
         "open_with_key and list of " + std::to_string(files) + " files, " + tag, true},
        {"extract_one", "extract_one, checked against the file stored, " + tag, false},
        {"save_after_add_1MiB", "save_after_add_1MiB, " + tag, false},
    };
    for (const auto& step : bounded) {
        const std::string kind = step.kind;
        const std::string name = step.name;
        const bool read_reference = step.read_reference;
        add(kind + "/" + tag, [=](benchmark::State& s) {
            const Measurement m = scenario(kind, mib);
            report(s, name, m, read_reference ? g_refs["read/" + tag] : 0);
            if (m.ok) {
                add_memory_row(name, m, bounded_budget(mib));
            }
        });
    }
}

void register_size(std::size_t mib) {
    if (mib >= kLargeMiB) {
        register_large_size(mib);
        return;
    }
    const fs::path vault = vault_of(mib);
    const std::size_t vault_bytes = fs::file_size(vault);
    const std::size_t blob = mib * kMiB;
    const std::string tag = std::to_string(mib) + "MiB";
    const auto ref = [](const std::string& key) { return g_refs[key]; };

    add("ref/aes_gcm/" + tag, [=](benchmark::State& s) {
        const Measurement m = measure_gcm(vault_bytes);
        g_refs["gcm/" + tag] = m.seconds;
        report(s, "ref: AES-256-GCM pass, " + tag, m, 0);
    });
    add("ref/first_touch/" + tag, [=](benchmark::State& s) {
        report(s, "ref: first touch of fresh memory, " + tag,
               measure_first_touch(vault_bytes, false), 0);
    });
    add("ref/first_touch_huge/" + tag, [=](benchmark::State& s) {
        report(s, "ref: first touch of fresh memory in huge pages, " + tag,
               measure_first_touch(vault_bytes, true), 0);
    });
    add("ref/write_fsync/" + tag, [=](benchmark::State& s) {
        const Measurement m = measure_write(vault_bytes);
        g_refs["write/" + tag] = m.seconds;
        report(s, "ref: write + fsync, " + tag, m, 0);
    });
    add("ref/inflate/" + tag, [=](benchmark::State& s) {
        const Measurement m = measure_inflate(vault, blob + 4 * kMiB);
        g_refs["inflate/" + tag] = m.seconds;
        report(s, "ref: zlib inflate, " + tag, m, 0);
    });
    add("ref/inflate_libdeflate/" + tag, [=](benchmark::State& s) {
        const Measurement m = measure_inflate_libdeflate(vault, blob + 4 * kMiB);
        g_refs["inflate_libdeflate/" + tag] = m.seconds;
        report(s, "ref: libdeflate inflate, " + tag, m, 0);
    });
    // A save need not derive the key: the one derived at open can be kept for the session. What
    // it cannot avoid is sealing the vault and writing it.
    // The blob stays in the vault file: a save reads it back as well.
    const auto save_ref = [=] {
        return ref("read/" + tag) + ref("gcm/" + tag) + ref("write/" + tag);
    };
    add_read_reference(vault, tag);
    const struct {
        const char* kind;
        std::function<double()> reference;
        double target;
    } scenarios[] = {
        // Decrypting runs beside inflating, so the AES-GCM pass is not added to the sum.
        {"open", [=] { return ref("kdf") + ref("inflate/" + tag); }, mib == 1024 ? 1.15 : 0},
        // Adding only reads the file: the save compresses the added MiB (of the same mixed
        // bytes as the 256 MiB file), so one core's deflate of it is in the sum.
        {"save_after_add_1MiB", [=] { return save_ref() + ref("deflate") / 256.0; },
         mib == 16     ? 1.5
         : mib == 1024 ? 1.2
         : mib == 4096 ? 1.3
                       : 0},
        {"save_after_remove", save_ref, 0},
        // The 256 MiB file must be compressed once: one core's deflate of it is in the sum.
        {"add_and_save_256MiB",
         [=] {
             return (ref("gcm/" + tag) + ref("write/" + tag)) * (mib + 256.0) / mib +
                    ref("deflate");
         },
         0},
        // The blob is in the vault file: inflating it and writing it out is all an extraction
        // cannot avoid (reading and decrypting it run beside them).
        {"extract_all",
         [=] {
             return ref("inflate_libdeflate/" + tag) + ref("write/" + tag) * blob / vault_bytes;
         },
         mib >= 1024 ? 1.2 : 0},
        // One file: 50 ms at most besides writing it.
        {"extract_one",
         [=] {
             return 0.05 + ref("write/" + tag) * (4.0 * kMiB) / static_cast<double>(vault_bytes);
         },
         mib == 4096 ? 1.0 : 0},
        // The key at hand: what is left of opening is reading, decrypting and inflating.
        {"open_with_key", [=] { return ref("inflate_libdeflate/" + tag); }, 0},
    };
    for (const auto& sc : scenarios) {
        const std::string kind = sc.kind;
        const auto reference = sc.reference;
        const double target = sc.target;
        add(kind + "/" + tag, [=](benchmark::State& s) {
            const Measurement m = scenario(kind, mib);
            report(s, kind + ", " + tag, m, reference(), target);
            // Opening is held to the key derivation alone too: the rest (reading, decrypting,
            // inflating) is meant to cost at most half as much again.
            if (kind == "open" && m.ok) {
                g_rows.push_back({"open against the key derivation alone, " + tag, m.seconds,
                                  m.peak_mib, ref("kdf"), mib == 1024 ? 1.5 : 0});
                g_rows.push_back(
                    {"open against the key derivation and libdeflate's inflate, " + tag, m.seconds,
                     m.peak_mib, ref("kdf") + ref("inflate_libdeflate/" + tag),
                     mib == 4096 ? 1.2 : 0});
            }
            if ((kind == "open_with_key" || kind == "save_after_add_1MiB") && m.ok) {
                add_memory_row(kind + ", " + tag, m, bounded_budget(mib));
            }
        });
    }
}

// Opening another program's vault: peak memory against the image, the blob and a fixed slack.
void register_other_writer() {
    add("open_other_writer/96MiB", [](benchmark::State& s) {
        const fs::path vault = other_writer_vault();
        const std::size_t blob = kOtherWriterBlob + kOtherWriterTrailing;
        const double image_mib = static_cast<double>(fs::file_size(vault)) / kMiB;
        const double budget_mib =
            image_mib + static_cast<double>(blob + kOtherWriterSlack) / static_cast<double>(kMiB);
        const Measurement m = run([vault](const auto& start) {
            auto container = std::make_unique<VaultContainer>(vault);
            container->open(OpenMode::read_only);
            VirtualFileSystem vfs(std::move(container));
            start();
            vfs.load(kPassword);
        });
        const bool holds = m.ok && m.peak_mib <= budget_mib;
        report(s,
               std::string("open another writer's vault (budget ") +
                   std::to_string(static_cast<int>(budget_mib)) +
                   " MiB: " + (holds ? "holds" : "EXCEEDED") + "), 96MiB",
               m, 0);
        s.counters["budget_MiB"] = budget_mib;
        s.counters["within_budget"] = holds ? 1 : 0;
    });
}

}  // namespace

int run_all(int argc, char** argv) {
    const std::vector<std::size_t> sizes = chosen_sizes();
    std::printf("Work folder %s; vault sizes (MiB):", work_dir().c_str());
    for (const std::size_t s : sizes) {
        std::printf(" %zu", s);
    }
    std::printf("; standard-mode key derivation everywhere.\n");

    // Inputs, made once per run (each vault in a child, so this process stays small).
    make_mixed_file(work_dir() / "one_mib.bin", kMiB, 99);
    make_mixed_file(work_dir() / "big.bin", kBigFile, 77);
    if (std::any_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s >= kLargeMiB; })) {
        // Every vault, then a scratch copy of the largest and the new file a save of it writes:
        // none is larger than its content (noise is stored as it is).
        std::size_t needed = 2 * *std::max_element(sizes.begin(), sizes.end()) * kMiB;
        for (const std::size_t s : sizes) {
            needed += s * kMiB;
        }
        const std::size_t free = fs::space(work_dir()).available;
        if (free < needed) {
            std::fprintf(stderr, "%zu MiB free in %s, %zu MiB needed\n", free / kMiB,
                         work_dir().c_str(), needed / kMiB);
            return 1;
        }
    }
    for (const std::size_t mib : sizes) {
        std::printf("Creating the %zu MiB vault...\n", mib);
        const Measurement made = measure_in_child([mib](const auto& start) {
            start();
            if (mib >= kLargeMiB) {
                make_vault_streamed(vault_of(mib), mib * kMiB, kLargeBatch);
            } else {
                make_vault(vault_of(mib), mib * kMiB);
            }
        });
        if (!made.ok) {
            std::fprintf(stderr, "cannot create the vault: %s\n", made.error.c_str());
            return 1;
        }
        if (mib >= kLargeMiB) {
            std::printf("Made the %zu MiB vault in %.0f s (peak %.0f MiB); its file is %ju MiB.\n",
                        mib, made.seconds, made.peak_mib,
                        static_cast<std::uintmax_t>(fs::file_size(vault_of(mib)) / kMiB));
        }
    }

    std::printf("Creating another writer's %zu MiB vault...\n", kOtherWriterBlob / kMiB);
    const Measurement made_other = measure_in_child([](const auto& start) {
        start();
        make_other_writer_vault(other_writer_vault(), kOtherWriterBlob, kOtherWriterTrailing);
    });
    if (!made_other.ok) {
        std::fprintf(stderr, "cannot create the vault: %s\n", made_other.error.c_str());
        return 1;
    }
    // The inputs just written would otherwise still be going to disk while the first
    // measurements run, slowing them down.
    ::sync();

    add("ref/argon2id_standard", [](benchmark::State& s) {
        const Measurement m = measure_kdf();
        g_refs["kdf"] = m.seconds;
        report(s, "ref: Argon2id key derivation (standard)", m, 0);
    });
    add("ref/deflate_256MiB_file", [](benchmark::State& s) {
        const Measurement m = measure_deflate(work_dir() / "big.bin");
        g_refs["deflate"] = m.seconds;
        report(s, "ref: deflate of the 256 MiB file, one core", m, 0);
    });
    // Once per run: creating does not depend on a vault's size.
    add("create",
        [](benchmark::State& s) { report(s, "create", measure_create(), g_refs["kdf"], 1.1); });
    for (const std::size_t mib : sizes) {
        register_size(mib);
    }
    register_other_writer();
    // On a vault the other references hold in memory; a run of large sizes only has none.
    std::vector<std::size_t> held;
    std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(held),
                 [](std::size_t s) { return s < kLargeMiB; });
    if (!held.empty()) {
        const std::size_t stall_size =
            std::find(held.begin(), held.end(), 256) != held.end() ? 256 : held.front();
        add("ui_stall_during_save/" + std::to_string(stall_size) + "MiB",
            [stall_size](benchmark::State& s) {
                double gap_ms = 0;
                copy_vault(vault_of(stall_size), scratch());
                const Measurement m =
                    ui_stall_during_save(scratch(), work_dir() / "one_mib.bin", &gap_ms);
                report(s,
                       "UI save (longest UI gap " + std::to_string(gap_ms) + " ms), " +
                           std::to_string(stall_size) + "MiB",
                       m, 0);
                s.counters["longest_gap_ms"] = gap_ms;
            });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\n| measurement | wall s | peak MiB | reference s | ratio | target |\n"
        "|---|---|---|---|---|---|\n");
    for (const Row& row : g_rows) {
        std::string target;
        if (row.target > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "<= %.2f", row.target);
            target = text;
        }
        if (row.reference > 0) {
            std::printf("| %s | %.2f | %.0f | %.2f | %.2f | %s |\n", row.name.c_str(), row.seconds,
                        row.peak_mib, row.reference, row.seconds / row.reference, target.c_str());
        } else {
            std::printf("| %s | %.2f | %.0f | | | |\n", row.name.c_str(), row.seconds,
                        row.peak_mib);
        }
    }
    return 0;
}

}  // namespace dolbrix::bench

int main(int argc, char** argv) {
    int rc = 1;
    try {
        rc = dolbrix::bench::run_all(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
