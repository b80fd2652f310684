// dolbrix_bench_memory: the peak resident memory of dolbrix-cli's ls, ls --json, verify and
// extract on the two vaults that once cost memory in proportion to what they hold: another
// writer's vault of one ordinary zlib stream (2 GiB of zeros in some 2 MB;
// DOLBRIX_BENCH_FOREIGN_MIB sets its size) and a vault of 2,000,000 tiny entries. Each command runs
// as a process of its own and its peak is taken from the kernel; each row prints it against its
// bound. Both vaults are in fast mode, whose key derivation holds 64 MiB; the bound counts that and
// the key derivation's standard 512 MiB is not involved.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_memory.h"
#include "bench/bench_support.h"
#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "core/format/container.h"
#include "core/format/vault_header.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

// What the index may cost per entry beyond its names.
constexpr double kPerEntryBytes = 300;

std::size_t foreign_mib() {
    const char* env = std::getenv("DOLBRIX_BENCH_FOREIGN_MIB");
    return env != nullptr && std::atoll(env) > 0 ? static_cast<std::size_t>(std::atoll(env)) : 2048;
}

IndexJson entry_of(std::uint64_t offset, std::uint64_t size) {
    IndexJson entry = IndexJson::object();
    entry["offset"] = offset;
    entry["size"] = size;
    entry["created"] = "2026-12-16 10:00:00";
    entry["modified"] = "2026-12-16 10:00:00";
    entry["mime_type"] = "application/octet-stream";
    return entry;
}

// Seals `stream` (a zlib stream of the payload) under a fast-mode header into `path`.
void seal_into(const fs::path& path, ByteView stream) {
    const VaultHeader fields = VaultHeader::for_new_vault(Bytes(16, 0x3C), KdfCost::fast);
    const Bytes header = fields.serialize();
    const SecureBytes key = CryptoManager().derive_key(kPassword, fields.salt, KdfCost::fast);
    GcmSealer sealer(key, header);
    SecureBytes sealed(stream.begin(), stream.end());
    sealer.update(sealed.data(), sealed.data(), sealed.size());
    const Bytes tag = sealer.finish();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(sealer.nonce().data()),
              static_cast<std::streamsize>(sealer.nonce().size()));
    out.write(reinterpret_cast<const char*>(sealed.data()),
              static_cast<std::streamsize>(sealed.size()));
    out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
}

// Another writer's vault: the index, then `mib` MiB of zeros as 64 MiB files, deflated as one
// stream a MiB at a time. Gives the index's text length.
std::size_t make_foreign(const fs::path& path, std::size_t mib) {
    IndexJson metadata = IndexJson::object();
    metadata["files"] = IndexJson::object();
    const std::uint64_t file = 64 * kMiB;
    const std::uint64_t total = std::uint64_t{mib} * kMiB;
    for (std::uint64_t at = 0, k = 0; at < total; at += file, ++k) {
        const std::string name = "/zeros/part" + std::to_string(k);
        metadata["files"][std::string_view(name)] = entry_of(at, std::min(file, total - at));
    }
    SecureBytes head(4, 0);
    codec::append_json(metadata, head);
    const Bytes len = pack_uint32(static_cast<std::uint32_t>(head.size() - 4));
    std::copy(len.begin(), len.end(), head.begin());
    z_stream strm{};
    deflateInit(&strm, Z_DEFAULT_COMPRESSION);
    SecureBytes stream;
    std::vector<std::uint8_t> buffer(1 << 16);
    const auto run = [&](const std::uint8_t* in, std::size_t size, int flush) {
        strm.next_in = const_cast<Bytef*>(in);
        strm.avail_in = static_cast<uInt>(size);
        do {
            strm.next_out = buffer.data();
            strm.avail_out = static_cast<uInt>(buffer.size());
            deflate(&strm, flush);
            stream.insert(stream.end(), buffer.data(),
                          buffer.data() + (buffer.size() - strm.avail_out));
        } while (strm.avail_out == 0 || strm.avail_in != 0);
    };
    run(head.data(), head.size(), Z_NO_FLUSH);
    const std::vector<std::uint8_t> zeros(kMiB, 0);
    for (std::size_t i = 0; i < mib; ++i) {
        run(zeros.data(), zeros.size(), Z_NO_FLUSH);
    }
    run(nullptr, 0, Z_FINISH);
    deflateEnd(&strm);
    seal_into(path, stream);
    return head.size() - 4;
}

// This program's own vault of `count` entries of one byte each, through the engine.
void make_tiny(const fs::path& path, std::size_t count) {
    const Measurement made = measure_in_child([&](const auto& start) {
        start();
        IndexJson metadata = VirtualFileSystem::create_empty();
        auto& members = metadata["files"].get_ref<IndexJson::object_t&>();
        members.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string key = "/folder0/file" + std::to_string(i) + ".txt";
            members.emplace_back(IndexJson::string_t(key.data(), key.size()), entry_of(i, 1));
        }
        SecureBytes blob(count, 'x');
        VaultContainer container(path);
        container.open();
        container.create_new(kPassword, true);
        (void)container.save(kPassword, metadata, StoredBlob(std::move(blob)));
    });
    if (!made.ok) {
        throw std::runtime_error("cannot create the vault: " + made.error);
    }
}

}  // namespace

CliRun run_cli(const std::vector<std::string>& args, const fs::path& password_file) {
    // DOLBRIX_BENCH_CLI: another build's dolbrix-cli, to measure it against the same vaults.
    const char* other = std::getenv("DOLBRIX_BENCH_CLI");
    std::vector<std::string> all{other != nullptr ? other : DOLBRIX_CLI_FOR_BENCH};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--password-file");
    all.push_back(password_file.string());
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void note(std::vector<MemoryRow>& rows, MemoryRow row) {
    std::printf("%s: %s %.0f MiB (bound %.0f MiB: %s)\n", row.name.c_str(),
                row.run.ok ? "peak" : "FAILED, peak", row.run.peak_mib, row.bound_mib,
                row.run.ok && row.run.peak_mib <= row.bound_mib ? "holds" : "EXCEEDED");
    std::fflush(stdout);
    rows.push_back(std::move(row));
}

int run_memory_benchmarks() {
    const fs::path dir = work_dir();
    const fs::path password = dir / "password";
    std::ofstream(password) << kPassword << '\n';
    std::vector<MemoryRow> rows;

    const std::size_t mib = foreign_mib();
    const fs::path foreign = dir / "foreign.vault";
    const std::size_t foreign_text = make_foreign(foreign, mib);
    std::printf("another writer's vault: %zu MiB of zeros in %.1f MB\n", mib,
                static_cast<double>(fs::file_size(foreign)) / 1e6);
    // Its index is a few KiB; ten times its text is allowance enough for it parsed.
    const double foreign_bound = kBoundMiB + kFastKdfMiB + 10.0 * foreign_text / kMiB;
    const std::string label = "another writer, " + std::to_string(mib) + " MiB stream: ";
    note(rows, {label + "ls", run_cli({"ls", foreign.string()}, password), foreign_bound});
    note(rows, {label + "verify", run_cli({"verify", foreign.string()}, password), foreign_bound});
    note(rows,
         {label + "extract --all",
          run_cli({"extract", foreign.string(), "--all", "-o", (dir / "out").string()}, password),
          foreign_bound});
    fs::remove_all(dir / "out");

    const std::size_t count = 2000000;
    const fs::path tiny = dir / "tiny.vault";
    make_tiny(tiny, count);
    // The names, as the index holds them: a string each (32 bytes, longer ones a block of their
    // own) and its slot in the name table.
    const double names_mib = count * (32.0 + 16.0 + 32.0) / kMiB;
    const double tiny_bound = kBoundMiB + kFastKdfMiB + names_mib + count * kPerEntryBytes / kMiB;
    const std::string tiny_label = "2,000,000 tiny entries: ";
    note(rows, {tiny_label + "ls", run_cli({"ls", tiny.string()}, password), tiny_bound});
    note(rows, {tiny_label + "ls --json", run_cli({"ls", tiny.string(), "--json"}, password),
                tiny_bound});
    note(rows, {tiny_label + "verify", run_cli({"verify", tiny.string()}, password), tiny_bound});
    note(rows, {tiny_label + "extract one",
                run_cli({"extract", tiny.string(), "/folder0/file1999999.txt", "-o",
                         (dir / "out").string()},
                        password),
                tiny_bound});

    add_memory_rows(dir, password, rows);

    std::printf("\n| command | peak MiB | bound MiB | |\n|---|---|---|---|\n");
    for (const MemoryRow& row : rows) {
        std::printf("| %s | %.0f | %.0f | %s |\n", row.name.c_str(), row.run.peak_mib,
                    row.bound_mib,
                    !row.run.ok                         ? "failed"
                    : row.run.peak_mib <= row.bound_mib ? "holds"
                                                        : "EXCEEDED");
    }
    return 0;
}

}  // namespace dolbrix::bench

int main() {
    int rc = 1;
    try {
        rc = dolbrix::bench::run_memory_benchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dolbrix_bench_memory: %s\n", e.what());
    }
    dolbrix::bench::remove_work_dir();
    return rc;
}
