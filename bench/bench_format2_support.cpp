/*
 * Builds format-2 vaults from reproducible content, runs single vault operations in a re-executed
 * copy of the program, and counts the bytes that differ between two vault files. Both vault makers
 * go through create_format2, write plain source files into the work folder, add them, save, and
 * compare the file count with the one asked for. The parent side, run_fresh, starts the executable
 * with a step's arguments; in the child, run_step matches them and its result comes back as the
 * exit code. Steps open vaults with the same kPassword the makers use, so the two sides must stay
 * in agreement.
 */
#include "bench/bench_format2_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench::format2 {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBatchBytes = 64 * kMiB;
constexpr std::size_t kSmallFileBytes = 100;
constexpr std::size_t kFolders = 100;

void write_file(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so the check below also sees a write that fails only at that
    // point, such as on a full disk.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::unique_ptr<VirtualFileSystem> create_format2(const fs::path& path, bool fast_mode) {
    auto vfs =
        VirtualFileSystem::create(path, kPassword, NewVault{.fast_mode = fast_mode, .format = 2});
    vfs->load();
    return vfs;
}

}  // namespace

std::string random_file_name(std::size_t k) {
    char name[64];
    // The four digits are a minimum width: 7 gives "/large/file_0007.bin", while 12345 keeps all
    // five digits.
    std::snprintf(name, sizeof name, "/large/file_%04zu.bin", k);
    return name;
}

void fill_random_file(std::uint8_t* out, std::size_t size, std::size_t k) {
    // The seed depends on k alone, so a stored file's bytes can be produced again later for
    // comparison without keeping them.
    fill_random(out, size, 1000 + k);
}

void make_random_vault(const fs::path& path, std::size_t count, std::size_t size, bool fast_mode) {
    const auto vfs = create_format2(path, fast_mode);
    const fs::path sources = work_dir() / "sources";
    fs::create_directories(sources);
    // A file larger than the engine holds at its add is read again at the save: the batch's
    // sources stay until then.
    const std::size_t per_batch = std::max<std::size_t>(1, kBatchBytes / size);
    std::vector<std::uint8_t> content(size);
    for (std::size_t first = 0; first < count; first += per_batch) {
        const std::size_t end = std::min(count, first + per_batch);
        for (std::size_t k = first; k < end; ++k) {
            fill_random_file(content.data(), size, k);
            const fs::path source = sources / ("file_" + std::to_string(k) + ".bin");
            write_file(source, content.data(), size);
            vfs->add_file(source, random_file_name(k));
        }
        vfs->save();
        for (std::size_t k = first; k < end; ++k) {
            fs::remove(sources / ("file_" + std::to_string(k) + ".bin"));
        }
    }
    fs::remove_all(sources);
    if (vfs->get_file_count() != count) {
        throw std::runtime_error("the vault holds " + std::to_string(vfs->get_file_count()) +
                                 " files, not " + std::to_string(count));
    }
}

std::string small_file_name(std::size_t i) {
    // File 205 becomes "/folder5/file205.txt": the remainder spreads files evenly over the
    // folders, and the full index keeps names unique.
    return "/folder" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".txt";
}

void make_small_file_vault(const fs::path& path, std::size_t count) {
    const auto vfs = create_format2(path, false);
    const fs::path source = work_dir() / "small-source.txt";
    std::uint8_t content[kSmallFileBytes];
    for (std::size_t i = 0; i < count; ++i) {
        fill_text(content, sizeof content, i + 1);
        write_file(source, content, sizeof content);
        // A file this small is held from its add on: the source may be written over at once.
        vfs->add_file(source, small_file_name(i));
    }
    fs::remove(source);
    vfs->save();
    if (vfs->get_file_count() != count) {
        throw std::runtime_error("the vault holds " + std::to_string(vfs->get_file_count()) +
                                 " files, not " + std::to_string(count));
    }
}

FreshRun run_fresh(const std::vector<std::string>& args) {
    std::vector<std::string> all{fs::read_symlink("/proc/self/exe").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        // These pointers refer into the strings of `all`, which must not change or go away before
        // the exec.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Buffered output would otherwise be copied by the fork and written a second time when the
    // child reopens stdout.
    std::fflush(nullptr);
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)!std::freopen("/dev/null", "w", stdout);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resource usage of this one child, so earlier children do not affect its
    // peak.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    // A child ended by a signal, a failed exec (127) and a step's own non-zero code all give ok ==
    // false, though time and peak are still filled in. Linux reports ru_maxrss in KiB, hence the
    // division.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, took.count(),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

int run_step(int argc, char** argv) {
    if (argc < 2) {
        return -1;
    }
    const std::string step = argv[1];
    try {
        if (step == "step-nothing" && argc == 2) {
            return 0;
        }
        if (step == "step-open" && argc == 4) {
            const auto vfs = VirtualFileSystem::open(argv[2], kPassword, OpenIntent::read);
            // A mismatch returns 2, while an exception returns 1.
            return vfs->get_file_count() == std::stoul(argv[3]) ? 0 : 2;
        }
        if (step == "step-extract" && argc == 6) {
            const auto vfs = VirtualFileSystem::open(argv[2], kPassword, OpenIntent::read);
            vfs->extract_file(argv[3], argv[4]);
            return fs::file_size(argv[4]) == std::stoull(argv[5]) ? 0 : 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", step.c_str(), e.what());
        return 1;
    }
    return -1;
}

Rewritten rewritten_bytes(const fs::path& before, const fs::path& after) {
    std::ifstream old_file(before, std::ios::binary);
    std::ifstream new_file(after, std::ios::binary);
    if (!old_file || !new_file) {
        throw std::runtime_error("cannot read the vaults to compare");
    }
    const std::uint64_t old_size = fs::file_size(before);
    const std::uint64_t new_size = fs::file_size(after);
    const std::uint64_t common = std::min(old_size, new_size);
    Rewritten result;
    // If 10 bytes become 12 and 3 of the first 10 differ, inside_old is 3 and appended 2. If 10
    // shrink to 8, the 2 lost bytes are counted here before the comparison starts.
    result.inside_old = old_size - common;
    result.appended = new_size - common;
    std::vector<char> a(4 * kMiB);
    std::vector<char> b(4 * kMiB);
    for (std::uint64_t at = 0; at < common;) {
        // The last piece is cut to what remains of the common length, so a short read means an
        // error and not the normal end.
        const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(a.size(), common - at));
        if (!old_file.read(a.data(), n) || !new_file.read(b.data(), n)) {
            throw std::runtime_error("cannot read the vaults to compare");
        }
        for (std::streamsize i = 0; i < n; ++i) {
            result.inside_old += a[i] != b[i] ? 1 : 0;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return result;
}

}  // namespace dolbrix::bench::format2
