// dolbrix_bench_index: the index of a vault with many files. Opening and listing, removing and
// adding many files, each as a ratio to what the JSON library alone needs for the same index
// text, measured in the same run. Vaults are in fast mode and the key derivation (measured on its
// own) is subtracted, so the ratios show the index work. Each measurement runs in a child process.
//
// The reference parse is nlohmann::json (members kept in a sorted map): its order-keeping
// variant looks every member name up by walking the object, which is what the engine avoids.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

struct Scale {
    std::size_t files;
    std::size_t folders;
    std::size_t file_size;
};

std::string key_of(std::size_t i, const Scale& scale) {
    return "/folder" + std::to_string(i % scale.folders) + "/file" + std::to_string(i) + ".txt";
}

// The index and blob of a vault as the engine writes them, built in memory.
std::pair<IndexJson, SecureBytes> build_content(const Scale& scale) {
    IndexJson metadata = VirtualFileSystem::create_empty();
    auto& members = metadata["files"].get_ref<IndexJson::object_t&>();
    members.reserve(scale.files);
    SecureBytes blob(scale.files * scale.file_size);
    fill_text(blob.data(), blob.size(), 5);
    for (std::size_t i = 0; i < scale.files; ++i) {
        IndexJson entry = IndexJson::object();
        entry["offset"] = static_cast<std::uint64_t>(i * scale.file_size);
        entry["size"] = static_cast<std::uint64_t>(scale.file_size);
        entry["created"] = "2026-12-16 10:00:00";
        entry["modified"] = "2026-12-16 10:00:00";
        entry["mime_type"] = "text/plain";
        const std::string key = key_of(i, scale);
        members.emplace_back(IndexJson::string_t(key.data(), key.size()), std::move(entry));
    }
    return {std::move(metadata), std::move(blob)};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the vault and its index's JSON text (for the reference parse).
void make_index_vault(const fs::path& vault, const fs::path& index_text, const Scale& scale) {
    const Measurement made = measure_in_child([&](const auto& start) {
        start();
        auto [metadata, blob] = build_content(scale);
        write_text(index_text, std::string(metadata.dump()));
        VaultContainer container(vault);
        container.open();
        container.create_new(kPassword, true);
        (void)container.save(kPassword, metadata, StoredBlob(std::move(blob)));
    });
    if (!made.ok) {
        throw std::runtime_error("cannot create the vault: " + made.error);
    }
}

std::unique_ptr<VirtualFileSystem> open_model(const fs::path& vault) {
    auto container = std::make_unique<VaultContainer>(vault);
    container->open();
    auto vfs = std::make_unique<VirtualFileSystem>(std::move(container));
    vfs->load(kPassword);
    return vfs;
}

// What `dolbrix-cli ls` prints, into memory.
std::size_t list_lines(const VirtualFileSystem& vfs) {
    std::string out;
    for (const FileInfo& file : vfs.files()) {
        char size[32];
        std::snprintf(size, sizeof size, "%12s", file.size ? file.size->text.c_str() : "");
        out += size;
        out += "  ";
        out += file.modified ? file.modified->text : "";
        out += "  ";
        out += file.mime ? file.mime->text : "";
        out += "  ";
        out += file.path;
        out += '\n';
    }
    return out.size();
}

double seconds_of(const Measurement& m) {
    if (!m.ok) {
        throw std::runtime_error(m.error);
    }
    return m.seconds;
}

// The fastest of DOLBRIX_BENCH_REPEAT runs (1 when unset).
double fastest(const Body& body) {
    const char* env = std::getenv("DOLBRIX_BENCH_REPEAT");
    const int repeats = env != nullptr ? std::max(1, std::atoi(env)) : 1;
    double best = seconds_of(measure_in_child(body));
    for (int i = 1; i < repeats; ++i) {
        best = std::min(best, seconds_of(measure_in_child(body)));
    }
    return best;
}

double kdf_seconds() {
    return fastest([](const auto& start) {
        const Bytes salt(16, 7);
        CryptoManager crypto;
        start();
        volatile auto size = crypto.derive_key(kPassword, salt, true).size();
        (void)size;
    });
}

double parse_seconds(const fs::path& index_text) {
    return fastest([&](const auto& start) {
        const std::string text = read_text(index_text);
        start();
        volatile auto size = nlohmann::json::parse(text).size();
        (void)size;
    });
}

// Saving an index and blob without the engine: the JSON library's text of the index, one zlib
// stream of it and the blob, AES-GCM and a write with fsync.
double plain_save_seconds(const fs::path& index_text, const fs::path& blob_file) {
    return fastest([&](const auto& start) {
        const nlohmann::json index = nlohmann::json::parse(read_text(index_text));
        const std::string blob = read_text(blob_file);
        const SecureBytes key(32, 1);
        CryptoManager crypto;
        start();
        std::string payload = index.dump();
        payload += blob;
        uLongf length = compressBound(payload.size());
        Bytes compressed(length);
        if (compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(payload.data()),
                      payload.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw std::runtime_error("deflate failed");
        }
        compressed.resize(length);
        const auto sealed = crypto.encrypt(compressed, key, Bytes(38, 2));
        const fs::path out = work_dir() / "plain-save";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, sealed.first.data(), sealed.first.size()) < 0 ||
            ::fsync(fd) != 0 || ::close(fd) != 0) {
            throw std::runtime_error("write failed");
        }
    });
}

// The index text and blob of `vault` after `change`, for the plain-save reference.
template <class Change>
void dump_result(const fs::path& vault, const fs::path& index_text, const fs::path& blob_file,
                 Change change) {
    seconds_of(measure_in_child([&](const auto& start) {
        copy_vault(vault, work_dir() / "result.vault");
        auto vfs = open_model(work_dir() / "result.vault");
        change(*vfs);
        start();
        // The result's index text, from the model's own entries, and a blob of its size.
        std::string text = "{\"files\":{";
        bool first = true;
        for (const std::string& path : vfs->list_files()) {
            text += first ? "" : ",";
            first = false;
            text +=
                nlohmann::json(path).dump() + ":" + std::string(vfs->get_file_info(path)->dump());
        }
        text += "}}";
        write_text(index_text, text);
        std::string blob(vfs->blob_size(), '\0');
        fill_text(reinterpret_cast<std::uint8_t*>(blob.data()), blob.size(), 5);
        write_text(blob_file, blob);
    }));
}

struct Row {
    std::string name;
    std::size_t files;
    double seconds;
    double reference;
};

void print_rows(const std::vector<Row>& rows) {
    std::printf(
        "\n| measurement | files | wall s | reference s | ratio |\n|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::printf("| %s | %zu | %.3f | %.3f | %.2f |\n", row.name.c_str(), row.files, row.seconds,
                    row.reference, row.seconds / row.reference);
    }
}

// Each row also as soon as it is measured, since the large vault takes long to make.
void note(std::vector<Row>& rows, Row row) {
    std::printf("%s, %zu files: %.3f s, reference %.3f s, ratio %.2f\n", row.name.c_str(),
                row.files, row.seconds, row.reference, row.seconds / row.reference);
    std::fflush(stdout);
    rows.push_back(std::move(row));
}

}  // namespace

int run_index_benchmarks() {
    const Scale many{100000, 100, 100};
    const Scale hostile{2000000, 1, 1};
    const fs::path vault = work_dir() / "many.vault";
    const fs::path text = work_dir() / "many.json";
    std::printf("Work folder %s\n", work_dir().c_str());
    make_index_vault(vault, text, many);
    for (std::size_t i = 0; i < 10000; ++i) {
        std::ofstream(work_dir() / ("add" + std::to_string(i) + ".txt"))
            << std::string(99, 'a') << '\n';
    }

    const double kdf = kdf_seconds();
    const double parse = parse_seconds(text);
    std::printf("fast key derivation %.3f s (subtracted), reference parse %.3f s\n", kdf, parse);
    std::fflush(stdout);
    std::vector<Row> rows;

    const double open_list = fastest([&](const auto& start) {
        start();
        std::unique_ptr<VirtualFileSystem> vfs = open_model(vault);
        volatile std::size_t size = list_lines(*vfs);
        (void)size;
    });
    note(rows, {"open + list", many.files, open_list - kdf, parse});

    // Every tenth file goes.
    const auto remove_some = [&](VirtualFileSystem& vfs) {
        std::vector<std::string> doomed;
        for (std::size_t i = 0; i < many.files; i += 10) {
            doomed.push_back(key_of(i, many));
        }
        vfs.remove_files(doomed);
    };
    const auto add_some = [&](VirtualFileSystem& vfs) {
        for (std::size_t i = 0; i < 10000; ++i) {
            const std::string name = "add" + std::to_string(i) + ".txt";
            vfs.add_file(work_dir() / name, "/added/" + name);
        }
    };
    const struct {
        const char* name;
        std::function<void(VirtualFileSystem&)> change;
    } changes[] = {{"remove 10,000 + save", remove_some}, {"add 10,000 + save", add_some}};
    for (const auto& change : changes) {
        const double changed = fastest([&](const auto& start) {
            copy_vault(vault, work_dir() / "scratch.vault");
            std::unique_ptr<VirtualFileSystem> vfs = open_model(work_dir() / "scratch.vault");
            start();
            change.change(*vfs);
            vfs->save(kPassword);
        });
        const fs::path result_text = work_dir() / "result.json";
        const fs::path result_blob = work_dir() / "result.blob";
        dump_result(vault, result_text, result_blob, change.change);
        const double reference = parse + plain_save_seconds(result_text, result_blob);
        note(rows, {change.name, many.files, changed - kdf, reference});
    }

    const fs::path big_vault = work_dir() / "hostile.vault";
    const fs::path big_text = work_dir() / "hostile.json";
    make_index_vault(big_vault, big_text, hostile);
    const double big_parse = parse_seconds(big_text);
    const double big_open_list = fastest([&](const auto& start) {
        start();
        std::unique_ptr<VirtualFileSystem> vfs = open_model(big_vault);
        volatile std::size_t size = list_lines(*vfs);
        (void)size;
    });
    note(rows, {"open + list (tiny entries)", hostile.files, big_open_list - kdf, big_parse});
    print_rows(rows);
    return 0;
}

}  // namespace dolbrix::bench

int main() {
    int rc = 1;
    try {
        rc = dolbrix::bench::run_index_benchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_index: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
