/*
 * Times vault operations and the bare work they are compared with: disk syncs, key derivation,
 * index parsing, inflating and deflating. The lambdas handed to run() or measure_in_child() share
 * one shape: prepare the input, call start(), do the work, call stop_clock(), then check the
 * result so that the check costs no measured time. A failed measurement becomes an exception
 * through seconds_of(), so no caller gets a time for work that did not finish. Scratch files have
 * fixed names inside work_dir(), so two calls of the same function must not overlap.
 */
#include "bench/bench_format2_steps.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_refs.h"
#include "bench/bench_support.h"
#include "core/codec/payload_codec.h"
#include "core/cores.h"
#include "core/crypto/crypto.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench::format2 {
namespace {

namespace fs = std::filesystem;

// At most this many files are deflated for the inflate reference.
constexpr std::size_t kInflateSample = 64;

// Takes a copy, so the caller's order survives the sort. Needs at least one value: nine values
// give index 4, the true middle, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps a failed run out of the medians: the error is thrown here, with `what` naming the step,
// before its seconds can be used.
double seconds_of(const Measurement& m, const std::string& what) {
    if (!m.ok) {
        throw std::runtime_error(what + " failed: " + m.error);
    }
    return m.seconds;
}

// directory_iterator gives no fixed order, so the sort makes repeated runs handle the files in the
// same order.
std::vector<fs::path> files_of(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The buffer is sized from the file first, so a file that shrinks before the read ends comes up
// short, sets the stream's fail state and throws.
SecureBytes read_whole(const fs::path& path) {
    SecureBytes bytes(fs::file_size(path));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

}  // namespace

double append_sync_seconds() {
    const fs::path path = work_dir() / "sync-reference";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<std::uint8_t> mib(kMiB, 0x5A);
    std::vector<double> took;
    for (int i = 0; fd >= 0 && i < 10; ++i) {
        // Written before the clock starts, so only the flush is timed. The file grows by 1 MiB
        // each pass, which makes fdatasync store the new size along with the data.
        if (::write(fd, mib.data(), mib.size()) != static_cast<ssize_t>(mib.size())) {
            break;
        }
        const auto began = std::chrono::steady_clock::now();
        if (::fdatasync(fd) != 0) {
            break;
        }
        // The first also makes the new file known to the disk: not counted.
        if (i > 0) {
            took.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        }
    }
    // Ten passes with the first dropped give nine times. An open that failed or a pass that broke
    // out leaves fewer, so this one test covers the errors of the loop too.
    if (fd < 0 || took.size() != 9 || ::close(fd) != 0) {
        throw std::runtime_error("the fdatasync reference failed");
    }
    fs::remove(path);
    return median(took);
}

double fast_kdf_seconds() {
    return seconds_of(run([](const auto& start) {
                          const Bytes salt(16, 7);
                          const CryptoManager crypto;
                          start();
                          const SecureBytes key = crypto.derive_key(kPassword, salt, true);
                          stop_clock();
                      }),
                      "the fast key derivation");
}

double parse_seconds(std::size_t count, std::string (*name_of)(std::size_t), std::size_t size) {
    return seconds_of(run([&](const auto& start) {
                          IndexJson metadata = VirtualFileSystem::create_empty();
                          for (std::size_t i = 0; i < count; ++i) {
                              IndexJson entry = IndexJson::object();
                              // Lays the entries end to end: with a size of 4096, entries 0, 1 and
                              // 2 get offsets 0, 4096 and 8192.
                              entry["offset"] = i * size;
                              entry["size"] = size;
                              entry["created"] = "2027-01-03 08:00:00";
                              entry["modified"] = "2027-01-03 08:00:00";
                              entry["mime_type"] = "application/octet-stream";
                              // name_of must give a different name for each index. Two equal names
                              // would share one entry, and the count check after the parse would
                              // throw. The returned string lives until the end of this statement,
                              // so the view into it stays valid.
                              metadata["files"][std::string_view(name_of(i))] = std::move(entry);
                          }
                          SecureBytes text;
                          codec::append_json(metadata, text);
                          start();
                          const IndexJson parsed = codec::parse_json(
                              text, nullptr, codec::MAX_INDEX_MEMORY, codec::Entries::packed);
                          stop_clock();
                          if (parsed["files"].size() != count) {
                              throw std::runtime_error("the parse lost entries");
                          }
                      }),
                      "the parse reference");
}

FreshRuns fresh_beside_kdf(const std::vector<std::string>& args) {
    std::vector<double> seconds;
    std::vector<double> kdfs;
    double peak = 0;
    // Runs kFreshRuns + 1 times, six with the present value; pass 0 is left out of both medians
    // and of the peak, but a failure in it still throws.
    for (int i = 0; i <= kFreshRuns; ++i) {
        const double kdf = seconds_of(measure_kdf(), "the key derivation");
        const FreshRun one = run_fresh(args);
        if (!one.ok) {
            throw std::runtime_error("the fresh process " + args.front() + " failed");
        }
        if (i > 0) {
            seconds.push_back(one.seconds);
            kdfs.push_back(kdf);
            peak = std::max(peak, one.peak_mib);
        }
    }
    return {median(seconds), median(kdfs), peak};
}

std::vector<ChangeResult> change_on_copies(const std::vector<ChangedVault>& vaults, Change change,
                                           const fs::path& one_mib) {
    std::vector<fs::path> copies;
    for (std::size_t v = 0; v < vaults.size(); ++v) {
        // The removals use indices files / 4 to files / 4 + kShortRuns - 1, which must all exist.
        // With nine runs, 11 files pass (2 + 9 = 11, indices 2 to 10) and 10 files throw (2 + 9 >
        // 10). The test applies to the other changes as well.
        if (vaults[v].files / 4 + kShortRuns > vaults[v].files) {
            throw std::runtime_error("a vault too small to remove a file from in every run");
        }
        copies.push_back(work_dir() / ("change" + std::to_string(v) + ".vault"));
        copy_vault(vaults[v].path, copies.back());
    }
    std::vector<ChangeResult> results(vaults.size());
    std::vector<std::vector<double>> seconds(vaults.size());
    for (int k = 0; k < kShortRuns; ++k) {
        // Each password change leaves the copy under the next password.
        const std::string password = change == Change::password && k > 0
                                         ? "changed-" + std::to_string(k)
                                         : std::string(kPassword);
        for (std::size_t v = 0; v < vaults.size(); ++v) {
            const fs::path& copy = copies[v];
            // The opened vault lives only in the child; what passes from one run to the next is
            // the copy on disk, which therefore gathers the changes of all earlier runs.
            const Measurement m = measure_in_child([&](const auto& start) {
                const auto vfs = VirtualFileSystem::open(copy, password, OpenIntent::change);
                // The copy, and whatever else waits to be written, on disk before the clock.
                ::sync();
                start();
                switch (change) {
                    case Change::add_1mib:
                        // The run number keeps the name new, since the copy still holds the files
                        // added by earlier runs.
                        vfs->add_file(one_mib, "/added/file" + std::to_string(k) + ".bin");
                        vfs->save();
                        break;
                    case Change::remove_one:
                        // Another file each run, from a quarter of the way in.
                        vfs->remove_file(
                            random_file_name(vaults[v].files / 4 + static_cast<std::size_t>(k)));
                        vfs->save();
                        break;
                    case Change::password:
                        vfs->change_loaded_password("changed-" + std::to_string(k + 1));
                        break;
                }
                stop_clock();
            });
            seconds[v].push_back(seconds_of(m, "a change of the vault"));
            // Compared only after the first run, because later the copy differs from its source by
            // several changes and the count would no longer be that of one.
            if (k == 0) {
                results[v].rewritten = rewritten_bytes(vaults[v].path, copy);
            }
        }
    }
    for (std::size_t v = 0; v < vaults.size(); ++v) {
        results[v].seconds = median(seconds[v]);
        fs::remove(copies[v]);
    }
    return results;
}

double extract_all_seconds(const fs::path& vault, std::size_t files, std::size_t size) {
    const fs::path out = work_dir() / "extracted";
    const double seconds =
        seconds_of(run([&](const auto& start) {
                       // Clears whatever is left in the folder before the clock, so extraction
                       // starts from an empty one and deleting old files is not timed.
                       fs::remove_all(out);
                       fs::create_directories(out);
                       std::vector<VirtualFileSystem::Extraction> all;
                       for (std::size_t k = 0; k < files; ++k) {
                           all.push_back({random_file_name(k), out / ("file_" + std::to_string(k)),
                                          io::ExistingEntry::replace, out});
                       }
                       // Opened before start(), so that the open stays out of the time; the sync
                       // then writes out pending data that could otherwise compete with the
                       // extraction.
                       const auto vfs = VirtualFileSystem::open(vault, kPassword, OpenIntent::read);
                       ::sync();
                       start();
                       vfs->extract_files(all);
                       stop_clock();
                       // Only the last file is checked, and `files` must be at least 1 for back()
                       // to be valid.
                       if (fs::file_size(all.back().extract_path) != size) {
                           throw std::runtime_error("an extracted file has the wrong size");
                       }
                   }),
                   "extracting every file");
    fs::remove_all(out);
    return seconds;
}

double inflate_seconds(std::size_t files, std::size_t size) {
    const std::size_t sample = std::min(files, kInflateSample);
    const double seconds = seconds_of(
        run([&](const auto& start) {
            std::vector<SecureBytes> deflated;
            SecureBytes content(size);
            for (std::size_t k = 0; k < sample; ++k) {
                fill_random_file(content.data(), size, k);
                // compressBound gives the worst-case size, so compress2 cannot run out of room.
                // `length` goes in as the capacity and comes back as the bytes used, to which the
                // stream is then cut.
                SecureBytes stream(compressBound(size));
                uLongf length = stream.size();
                if (compress2(stream.data(), &length, content.data(), size,
                              Z_DEFAULT_COMPRESSION) != Z_OK) {
                    throw std::runtime_error("deflate failed");
                }
                stream.resize(length);
                deflated.push_back(std::move(stream));
            }
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            start();
            bool ok = true;
            for (const SecureBytes& stream : deflated) {
                std::size_t made = 0;
                // `content` is reused as the output, since the streams no longer need it. Because
                // `made` is passed, libdeflate also reports success for output shorter than the
                // buffer, hence the comparison with `size`. After a first failure the remaining
                // streams are skipped.
                ok = ok &&
                     libdeflate_zlib_decompress(d, stream.data(), stream.size(), content.data(),
                                                size, &made) == LIBDEFLATE_SUCCESS &&
                     made == size;
            }
            stop_clock();
            libdeflate_free_decompressor(d);
            if (!ok) {
                throw std::runtime_error("inflate failed");
            }
        }),
        "the inflate reference");
    // Scales the sample up: 1000 files with 64 sampled multiply the time by 15.625, while 64 files
    // or fewer are measured whole. `files` must not be 0, which would divide by zero.
    return seconds * static_cast<double>(files) / static_cast<double>(sample);
}

BulkAdd bulk_add(const fs::path& folder) {
    const fs::path vault = work_dir() / "bulk.vault";
    fs::remove(vault);
    const Measurement m = run([&](const auto& start) {
        fs::remove(vault);
        const auto vfs =
            VirtualFileSystem::create(vault, kPassword, NewVault{.fast_mode = true, .format = 2});
        vfs->load();
        const std::vector<fs::path> files = files_of(folder);
        ::sync();
        start();
        for (const fs::path& file : files) {
            // Only the last part of the path is kept, which stays unique because files_of lists a
            // single folder level.
            vfs->add_file(file, "/folder/" + file.filename().string());
        }
        vfs->save();
        stop_clock();
    });
    // The initialisers in braces run left to right, so a failed run throws before the size of a
    // vault that may not exist is asked for. The vault is deleted only once its size is taken.
    BulkAdd result{seconds_of(m, "the add of the folder"), m.peak_mib, fs::file_size(vault)};
    fs::remove(vault);
    return result;
}

double deflate_all_cores_seconds(const fs::path& folder, std::uint64_t* deflated) {
    const fs::path count_file = work_dir() / "deflated-bytes";
    const double seconds =
        seconds_of(run([&](const auto& start) {
                       std::vector<SecureBytes> in;
                       std::vector<SecureBytes> out;
                       for (const fs::path& file : files_of(folder)) {
                           in.push_back(read_whole(file));
                           // Filling the buffers with zeros touches their pages now, so that the
                           // workers do not pay for first-time page faults inside the clock. The
                           // whole folder and its worst-case output are in memory at once.
                           out.emplace_back(compressBound(in.back().size()), 0);  // resident
                       }
                       std::vector<std::uint64_t> lengths(in.size(), 0);
                       std::atomic<std::size_t> next{0};
                       std::atomic<bool> failed{false};
                       const auto worker = [&] {
                           // The atomic counter hands each index to exactly one worker, so out[i]
                           // and lengths[i] need no lock. A worker that draws an index past the
                           // end stops, as do surplus threads when there are fewer files than
                           // cores.
                           for (std::size_t i = next++; i < in.size(); i = next++) {
                               uLongf length = out[i].size();
                               if (compress2(out[i].data(), &length, in[i].data(), in[i].size(),
                                             Z_DEFAULT_COMPRESSION) != Z_OK) {
                                   // Recorded rather than thrown, because an exception leaving a
                                   // thread's function would end the process; it is raised after
                                   // the joins.
                                   failed = true;
                               }
                               lengths[i] = length;
                           }
                       };
                       start();
                       // Starting and joining the threads is part of the measured time, and the
                       // joins make the workers' lengths visible to the sum below.
                       std::vector<std::thread> threads;
                       for (std::size_t t = 0; t < usable_cores(); ++t) {
                           threads.emplace_back(worker);
                       }
                       for (std::thread& t : threads) {
                           t.join();
                       }
                       stop_clock();
                       if (failed) {
                           throw std::runtime_error("deflate failed");
                       }
                       std::uint64_t total = 0;
                       for (const std::uint64_t length : lengths) {
                           total += length;
                       }
                       // The total goes through a file because a variable set in a child process
                       // would not reach the caller. The temporary stream closes at the end of the
                       // statement, so the number is written out before the run returns.
                       std::ofstream(count_file) << total;
                   }),
                   "the deflate reference");
    std::ifstream(count_file) >> *deflated;
    fs::remove(count_file);
    return seconds;
}

}  // namespace dolbrix::bench::format2
