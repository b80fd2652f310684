// The peak memory of `dolbrix-cli add` (and the save it makes) of a 4 GiB file and of a 1 GiB
// folder of 1,000 files into an empty fast-mode vault. The sources are generated into the
// temporary folder just before and removed right after: stretches of noise, of text and holes,
// so that the save both stores and deflates. DOLBRIX_BENCH_ADD_GIB sets the large file's size;
// DOLBRIX_BENCH_ADD_HUGE=1 adds a row for a 16 GiB file (not run by default: it takes minutes).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_memory.h"
#include "bench/bench_support.h"
#include "core/format/container.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

// Of every 16 MiB of the large file: 4 MiB noise, 4 MiB text, 8 MiB never written (a hole).
constexpr std::size_t kStretch = 4 * kMiB;

std::size_t large_gib() {
    const char* env = std::getenv("DOLBRIX_BENCH_ADD_GIB");
    return env != nullptr && std::atoll(env) > 0 ? static_cast<std::size_t>(std::atoll(env)) : 4;
}

void make_empty_vault(const fs::path& path) {
    fs::remove(path);
    const Measurement made = measure_in_child([&](const auto& start) {
        start();
        VaultContainer container(path);
        container.open();
        container.create_new(kPassword, true);
    });
    if (!made.ok) {
        throw std::runtime_error("cannot create the vault: " + made.error);
    }
}

void write_at(int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write a source file");
    }
}

// A file of `size` bytes (a multiple of 4 * kStretch) of noise, text and holes.
void make_large(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot make " + path.string());
    }
    std::vector<std::uint8_t> stretch(kStretch);
    for (std::uint64_t at = 0, k = 0; at < size; at += 4 * kStretch, ++k) {
        fill_random(stretch.data(), stretch.size(), k);
        write_at(fd, stretch, at);
        fill_text(stretch.data(), stretch.size(), k);
        write_at(fd, stretch, at + kStretch);
    }
    ::close(fd);
}

// `count` files of about `size` bytes each, every other one noise, the rest text.
std::vector<std::string> make_folder(const fs::path& folder, std::size_t count, std::size_t size) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.resize(size + i % 4096);
        (i % 2 == 0 ? fill_random : fill_text)(bytes.data(), bytes.size(), i);
        const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw std::runtime_error("cannot make " + path.string());
        }
        write_at(fd, bytes, 0);
        ::close(fd);
        paths.push_back(path.string());
    }
    return paths;
}

void add_large(const fs::path& dir, const fs::path& password, std::size_t gib,
               std::vector<MemoryRow>& rows) {
    const fs::path vault = dir / "add.vault";
    const fs::path source = dir / "large.bin";
    make_empty_vault(vault);
    make_large(source, std::uint64_t{gib} << 30);
    note(rows,
         {"add of a " + std::to_string(gib) + " GiB file",
          run_cli({"add", vault.string(), source.string()}, password), kBoundMiB + kFastKdfMiB});
    fs::remove(source);
    fs::remove(vault);
}

}  // namespace

void add_memory_rows(const fs::path& dir, const fs::path& password, std::vector<MemoryRow>& rows) {
    add_large(dir, password, large_gib(), rows);
    if (const char* huge = std::getenv("DOLBRIX_BENCH_ADD_HUGE");
        huge != nullptr && std::string(huge) == "1") {
        add_large(dir, password, 16, rows);
    }

    const fs::path vault = dir / "add.vault";
    const fs::path folder = dir / "folder";
    make_empty_vault(vault);
    std::vector<std::string> args{"add", vault.string()};
    for (std::string& path : make_folder(folder, 1000, kMiB)) {
        args.push_back(std::move(path));
    }
    // A thousand entries are a few hundred KiB of index: within the allowance's rounding.
    note(rows, {"add of a 1 GiB folder of 1,000 files", run_cli(args, password),
                kBoundMiB + kFastKdfMiB});
    fs::remove_all(folder);
    fs::remove(vault);
}

}  // namespace dolbrix::bench
