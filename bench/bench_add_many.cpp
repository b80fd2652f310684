// dolbrix_bench_add_many: adding many tiny files (100 to 2,000 bytes of text each, in 100
// folders) to an empty standard-mode vault and saving it, through the engine (open with the
// password, add_file for each, save: what the window runs) and through `dolbrix-cli add`, each in
// a child process of its own. Both are set against what they cannot avoid, measured in the same
// run: the vault's key derivation, opening, reading and closing every file, deflating their
// bytes at the default level (as one stream or each file on its own, whichever is cheaper; on one
// core, counted shared by the two cores a save deflates on when the process may use two), one
// AES-256-GCM pass over the vault's size, and writing and fsyncing as many bytes.
//
// DOLBRIX_BENCH_TINY_FILES=100000 sets how many files (20,000 unless told); DOLBRIX_BENCH_REPEAT=3
// takes the best of three. Pin it to two cores (taskset -c 0,1) to measure as the target means.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "bench/bench_refs.h"
#include "bench/bench_support.h"
#include "core/cores.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFolders = 100;
constexpr std::size_t kSmallest = 100;
constexpr std::size_t kLargest = 2000;
// The largest ratio to the floor aimed at.
constexpr double kTarget = 1.3;

std::size_t file_count() {
    const char* text = std::getenv("DOLBRIX_BENCH_TINY_FILES");
    const long n = text != nullptr ? std::atol(text) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 20000;
}

// The files as `dolbrix-cli add` is given them, relative to `source`: folder by folder.
// `sizes` gets each file's size, in the order their bytes follow one another in `joined`.
std::vector<std::string> make_files(const fs::path& source, std::size_t count,
                                    const fs::path& joined, std::vector<std::size_t>& sizes) {
    std::vector<std::string> names;
    names.reserve(count);
    std::ofstream all(joined, std::ios::binary | std::ios::trunc);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    SecureBytes bytes(kLargest);
    for (std::size_t i = 0; i < count; ++i) {
        std::string folder = "d";
        folder += std::to_string(i % kFolders);
        if (i < kFolders) {
            fs::create_directories(source / folder);
        }
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t size = kSmallest + (state >> 33) % (kLargest - kSmallest + 1);
        fill_text(bytes.data(), size, i);
        std::string name = folder;
        name += "/f";
        name += std::to_string(i);
        name += i % 3 == 0 ? ".txt" : ".json";
        std::ofstream out(source / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        all.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (!out || !all) {
            throw std::runtime_error("cannot write " + (source / name).string());
        }
        names.push_back(std::move(name));
        sizes.push_back(size);
    }
    // Folder by folder, as a shell's glob of d*/* gives them.
    std::sort(names.begin(), names.end());
    return names;
}

// Opening, reading and closing every file, into one buffer used again.
Measurement measure_reads(const fs::path& source, const std::vector<std::string>& names) {
    return run([&](const auto& start) {
        SecureBytes buffer(kLargest + 1, 0);
        start();
        for (const std::string& name : names) {
            const int fd = ::open((source / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) < 0 || ::close(fd) != 0) {
                throw std::runtime_error("cannot read " + name);
            }
        }
    });
}

// Deflating each file's bytes as a stream of its own, as a vault stores them: one deflate state
// reset between them, so that only the compressing is counted.
Measurement measure_deflate_each(const fs::path& joined, const std::vector<std::size_t>& sizes) {
    return run([&](const auto& start) {
        SecureBytes in(fs::file_size(joined));
        std::ifstream file(joined, std::ios::binary);
        file.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(in.size()));
        if (!file) {
            throw std::runtime_error("cannot read " + joined.string());
        }
        SecureBytes out(compressBound(kLargest), 0);
        z_stream strm{};
        if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        start();
        std::size_t at = 0;
        for (const std::size_t size : sizes) {
            deflateReset(&strm);
            strm.next_in = in.data() + at;
            strm.avail_in = static_cast<uInt>(size);
            strm.next_out = out.data();
            strm.avail_out = static_cast<uInt>(out.size());
            if (deflate(&strm, Z_FINISH) != Z_STREAM_END) {
                throw std::runtime_error("deflate failed");
            }
            at += size;
        }
        stop_clock();
        deflateEnd(&strm);
    });
}

Measurement engine_add(const fs::path& empty, const fs::path& scratch, const fs::path& source,
                       const std::vector<std::string>& names) {
    return run([&](const auto& start) {
        copy_vault(empty, scratch);
        start();
        auto container = std::make_unique<VaultContainer>(scratch);
        container->open();
        VirtualFileSystem vfs(std::move(container));
        vfs.load(kPassword);
        for (const std::string& name : names) {
            vfs.add_file(source / name, "/" + name);
        }
        vfs.save();
        stop_clock();
    });
}

Measurement cli_add(const fs::path& empty, const fs::path& scratch, const fs::path& source,
                    const std::vector<std::string>& names) {
    const fs::path password = work_dir() / "password";
    std::ofstream(password) << kPassword << '\n';
    return run([&](const auto& start) {
        copy_vault(empty, scratch);
        std::vector<std::string> args{DOLBRIX_CLI_FOR_BENCH, "add", scratch.string()};
        args.insert(args.end(), names.begin(), names.end());
        args.insert(args.end(), {"--password-file", password.string()});
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // The kernel takes a quarter of the stack's limit for the arguments.
        const rlimit stack{RLIM_INFINITY, RLIM_INFINITY};
        (void)::setrlimit(RLIMIT_STACK, &stack);
        start();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(source.c_str()) == 0) {
                ::execv(argv[0], argv.data());
            }
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            throw std::runtime_error("dolbrix-cli add failed (status " + std::to_string(status) +
                                     ")");
        }
    });
}

// `peak`: whether the measured process is the one whose peak memory was taken (not so for the
// program run as a process of its own).
void print_row(const char* name, const Measurement& m, bool peak, double floor,
               const fs::path& vault) {
    if (!m.ok) {
        std::printf("| %s | failed: %s | | | | | |\n", name, m.error.c_str());
        return;
    }
    const std::string peak_text = peak ? std::to_string(static_cast<long>(m.peak_mib)) : "";
    std::printf("| %s | %.2f | %s | %.2f | %.2f | <= %.1f | %.1f |\n", name, m.seconds,
                peak_text.c_str(), floor, m.seconds / floor, kTarget,
                static_cast<double>(fs::file_size(vault)) / static_cast<double>(kMiB));
}

int run_all() {
    const std::size_t count = file_count();
    const fs::path source = work_dir() / "files";
    const fs::path joined = work_dir() / "joined.bin";
    const fs::path empty = work_dir() / "empty.vault";
    const fs::path scratch = work_dir() / "scratch.vault";
    std::vector<std::size_t> sizes;
    const std::vector<std::string> names = make_files(source, count, joined, sizes);
    {
        VaultContainer container(empty);
        container.open();
        container.create_new(kPassword, false);
    }
    std::printf(
        "Work folder %s; %zu files of %zu to %zu bytes in %zu folders (%.1f MiB) added "
        "to an empty standard-mode vault and saved.\n",
        work_dir().c_str(), count, kSmallest, kLargest, kFolders,
        static_cast<double>(fs::file_size(joined)) / static_cast<double>(kMiB));

    const Measurement engine = engine_add(empty, scratch, source, names);
    if (!engine.ok) {
        std::fprintf(stderr, "the engine's add failed: %s\n", engine.error.c_str());
        return 1;
    }
    const std::size_t vault_size = fs::file_size(scratch);
    const Measurement kdf = measure_kdf();
    const Measurement reads = measure_reads(source, names);
    const Measurement one_stream = measure_deflate(joined);
    const Measurement each = measure_deflate_each(joined, sizes);
    const Measurement gcm = measure_gcm(vault_size);
    const Measurement write = measure_write(vault_size);
    for (const Measurement* m : {&kdf, &reads, &one_stream, &each, &gcm, &write}) {
        if (!m->ok) {
            std::fprintf(stderr, "a reference failed: %s\n", m->error.c_str());
            return 1;
        }
    }
    // The cheaper of the two ways to deflate the bytes; a save deflates on two workers, so on two
    // cores the floor's deflate is half of one core's.
    const double cores = static_cast<double>(std::min<std::size_t>(usable_cores(), 2));
    const double deflate = std::min(one_stream.seconds, each.seconds);
    const double floor =
        kdf.seconds + reads.seconds + deflate / cores + gcm.seconds + write.seconds;
    std::printf(
        "\n| measurement | wall s | peak MiB | floor s | ratio | target | vault MiB |\n"
        "|---|---|---|---|---|---|---|\n");
    std::printf("| ref: key derivation | %.2f | | | | | |\n", kdf.seconds);
    std::printf("| ref: open, read, close each file | %.2f | | | | | |\n", reads.seconds);
    std::printf("| ref: deflate of their bytes as one stream, one core | %.2f | | | | | |\n",
                one_stream.seconds);
    std::printf("| ref: deflate of each file on its own, one core | %.2f | | | | | |\n",
                each.seconds);
    std::printf("| (the floor counts the cheaper, shared over %.0f cores) | | | | | | |\n", cores);
    std::printf("| ref: AES-256-GCM pass over the vault | %.2f | | | | | |\n", gcm.seconds);
    std::printf("| ref: write + fsync of the vault | %.2f | | | | | |\n", write.seconds);
    print_row("engine: open, add_file each, save", engine, true, floor, scratch);
    print_row("dolbrix-cli add", cli_add(empty, scratch, source, names), false, floor, scratch);
    return 0;
}

}  // namespace
}  // namespace dolbrix::bench

int main() {
    int rc = 1;
    try {
        rc = dolbrix::bench::run_all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_add_many: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
