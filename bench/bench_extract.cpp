// dolbrix_bench_extract: extracting 100,000 files of 100 bytes in 100 folders, against `tar x` of
// the same files followed by one sync(), which is what it costs to have them all on disk without
// asking for each to be durable before it takes its name. The vault is in fast mode and the key
// derivation happens before the clock. Each measurement runs in a child process.
//
// Usage: dolbrix_bench_extract                    both measurements and their ratio
//        dolbrix_bench_extract make VAULT         only makes the vault
//        dolbrix_bench_extract extract VAULT DIR  only extracts it (DIR must not exist yet)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_support.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 100000;
constexpr std::size_t kFolders = 100;
constexpr std::size_t kFileSize = 100;
// The largest ratio aimed at.
constexpr double kTarget = 3.0;

std::string key_of(std::size_t i) {
    // Folder by folder, as a tree added from disk is stored.
    return "/folder" + std::to_string(i / (kFiles / kFolders)) + "/file" + std::to_string(i) +
           ".txt";
}

void make_tiny_vault(const fs::path& vault) {
    IndexJson metadata = VirtualFileSystem::create_empty();
    auto& members = metadata["files"].get_ref<IndexJson::object_t&>();
    members.reserve(kFiles);
    SecureBytes blob(kFiles * kFileSize);
    fill_text(blob.data(), blob.size(), 7);
    for (std::size_t i = 0; i < kFiles; ++i) {
        IndexJson entry = IndexJson::object();
        entry["offset"] = static_cast<std::uint64_t>(i * kFileSize);
        entry["size"] = static_cast<std::uint64_t>(kFileSize);
        entry["created"] = "2027-01-03 10:00:00";
        entry["modified"] = "2027-01-03 10:00:00";
        entry["mime_type"] = "text/plain";
        const std::string key = key_of(i);
        members.emplace_back(IndexJson::string_t(key.data(), key.size()), std::move(entry));
    }
    VaultContainer container(vault);
    container.open();
    container.create_new(kPassword, true);
    (void)container.save(kPassword, metadata, StoredBlob(std::move(blob)));
}

// Extracts every file below `out`, as dolbrix-cli extract --all does: in one call. `start` is
// called once the vault is open.
void extract_all(const fs::path& vault, const fs::path& out, const std::function<void()>& start) {
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_only);
    VirtualFileSystem vfs(std::move(container));
    vfs.load(kPassword);
    std::vector<VirtualFileSystem::Extraction> files;
    for (const std::string& name : vfs.list_files()) {
        files.push_back({name, out / name.substr(1), io::ExistingEntry::replace, out});
    }
    fs::create_directories(out);
    start();
    vfs.extract_files(files);
}

void check(const Measurement& m) {
    if (!m.ok) {
        throw std::runtime_error(m.error);
    }
}

int run_all() {
    const fs::path vault = work_dir() / "tiny.vault";
    std::printf("Work folder %s\n", work_dir().c_str());
    make_tiny_vault(vault);
    const fs::path out = work_dir() / "out";
    const Measurement engine =
        run([&](const auto& start) { extract_all(vault, out, [&] { start(); }); });
    check(engine);
    // The reference's archive, of the tree the engine left, made outside the clock.
    const fs::path archive = work_dir() / "tiny.tar";
    const std::string make_archive =
        "tar -cf '" + archive.string() + "' -C '" + out.string() + "' .";
    if (std::system(make_archive.c_str()) != 0) {
        throw std::runtime_error("cannot make the reference archive (is tar installed?)");
    }
    fs::remove_all(out);
    const fs::path unpacked = work_dir() / "unpacked";
    const std::string unpack = "tar -xf '" + archive.string() + "' -C '" + unpacked.string() + "'";
    const Measurement reference = run([&](const auto& start) {
        fs::create_directories(unpacked);
        start();
        if (std::system(unpack.c_str()) != 0) {
            throw std::runtime_error("tar -x failed");
        }
        ::sync();
    });
    check(reference);
    fs::remove_all(unpacked);
    const double ratio = engine.seconds / reference.seconds;
    std::printf(
        "\n| measurement | files | wall s | tar x + sync s | ratio | target |\n"
        "|---|---|---|---|---|---|\n"
        "| extract %zu files of %zu bytes in %zu folders | %zu | %.3f | %.3f | %.2f | "
        "%.1f |\n",
        kFiles, kFileSize, kFolders, kFiles, engine.seconds, reference.seconds, ratio, kTarget);
    return ratio <= kTarget ? 0 : 3;
}

}  // namespace
}  // namespace dolbrix::bench

int main(int argc, char** argv) {
    using namespace dolbrix::bench;
    int rc = 1;
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "make" && argc == 3) {
            make_tiny_vault(argv[2]);
            return 0;
        }
        if (mode == "extract" && argc == 4) {
            extract_all(argv[2], argv[3], [] {});
            return 0;
        }
        if (argc != 1) {
            std::fprintf(stderr, "usage: %s [make VAULT | extract VAULT DIR]\n", argv[0]);
            return 2;
        }
        rc = run_all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_extract: %s\n", e.what());
    }
    remove_work_dir();
    return rc;
}
