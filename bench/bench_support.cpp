/*
 * Times work in forked children and builds the repeatable content the benchmarks run on. A child
 * resets its peak, times the body and sends one fixed-size Report through a pipe; run() repeats
 * that and merges the results. Stored content depends only on a file's number k, and the number,
 * size and offsets of the files only on the vault's total, so mixed_index, the two vault makers
 * and mixed_file_content agree without sharing data. The clock globals are set in a child's own
 * copy of memory, so each fork starts with them unset.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"

namespace dolbrix::bench {
namespace {

// Advances the caller's state and returns a scrambled copy of it, so one seed gives the same
// sequence on each run.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Peak resident set (VmHWM) of this process in MiB.
double peak_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 6 characters long, hence the + 6 below. The kernel gives the value in kB,
        // so 20480 becomes 20 MiB. Without such a line the result is -1.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return -1;
}

// Setup memory that was already released drops out of the peak; what is still resident when the
// clock starts stays in it.
void reset_peak() {
    // "5" resets the peak resident size to the current one.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// Crosses the pipe as raw bytes, so it must stay trivially copyable: the message is an array
// because a std::string would send only a pointer into the child's memory.
struct Report {
    int ok;
    double seconds;
    double peak;
    char error[512];
};

// Empty until work_dir() makes the folder, and again after remove_work_dir().
std::filesystem::path g_work_dir;

// Set by stop_clock() in the child: when the timed part ended and its peak at that moment.
bool g_stopped = false;
// This and the peak below hold a reading only once g_stopped is true.
std::chrono::steady_clock::time_point g_stopped_at;
double g_stopped_peak = 0;

}  // namespace

Measurement measure_in_child(const Body& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Output still buffered here would be copied into the child and could be printed twice if the
    // body flushed it.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Zeroed, so ok stays 0 if the body throws and error stays empty if it succeeds.
        Report report{};
        std::chrono::steady_clock::time_point t0;
        bool started = false;
        try {
            body([&] {
                // Done before the clock is read, so that the write to /proc is not timed.
                reset_peak();
                started = true;
                t0 = std::chrono::steady_clock::now();
            });
            // The end is the moment of stop_clock() if the body called it, otherwise its return.
            // If start() was never called, t0 is unset and the seconds mean nothing, which ok = 0
            // tells the caller.
            const auto t1 = g_stopped ? g_stopped_at : std::chrono::steady_clock::now();
            report.ok = started ? 1 : 0;
            report.seconds = std::chrono::duration<double>(t1 - t0).count();
            report.peak = g_stopped ? g_stopped_peak : peak_mib();
            if (!started) {
                std::snprintf(report.error, sizeof report.error, "the body never started");
            }
        } catch (const std::exception& e) {
            // A longer message is cut to 511 characters and a terminating zero.
            std::snprintf(report.error, sizeof report.error, "%s", e.what());
        }
        (void)!::write(fds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(fds[1]);
    Report report{};
    // Blocks until the report arrives or the last write end closes. The parent's own write end had
    // to be closed first, or a child that died early would leave this read waiting forever.
    const ssize_t n = ::read(fds[0], &report, sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measurement m;
    if (n != static_cast<ssize_t>(sizeof report)) {
        // This is the raw wait status, not an exit code: a child killed by SIGKILL, for example
        // when memory ran out, shows 9.
        m.error = "the child ended without a report (status " + std::to_string(status) + ")";
        return m;
    }
    m.ok = report.ok != 0;
    m.seconds = report.seconds;
    m.peak_mib = report.peak;
    m.error = report.error;
    return m;
}

// Only the first call counts. The time is taken before the peak, so that reading /proc is not part
// of it.
void stop_clock() {
    if (!g_stopped) {
        g_stopped_at = std::chrono::steady_clock::now();
        g_stopped_peak = peak_mib();
        g_stopped = true;
    }
}

void fill_random(std::uint8_t* out, std::size_t size, std::uint64_t seed) {
    std::uint64_t state = seed;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = splitmix(state);
        std::memcpy(out + i, &v, 8);
    }
    // One more draw fills the tail: with size 20, the loop writes bytes 0 to 15 and this copies 4.
    // When size is a multiple of 8 it copies nothing.
    const std::uint64_t v = splitmix(state);
    std::memcpy(out + i, &v, size - i);
}

void fill_text(std::uint8_t* out, std::size_t size, std::uint64_t seed) {
    static const char* const kSyllables[] = {"ka", "lo",  "mi", "ne",  "tur", "sva", "bel", "dri",
                                             "on", "ast", "ri", "por", "ve",  "ul",  "gen", "fa"};
    std::uint64_t state = seed;
    std::size_t i = 0;
    int words_in_line = 0;
    while (i < size) {
        std::uint64_t r = splitmix(state);
        std::string word;
        // One draw makes one word: the low 2 bits choose 1 to 4 syllables, then 4 bits pick each
        // syllable, and what is left decides on a number. At most 18 of the 64 bits are used up
        // before that.
        const int syllables = 1 + static_cast<int>(r % 4);
        r >>= 2;
        for (int s = 0; s < syllables; ++s) {
            word += kSyllables[r % 16];
            r >>= 4;
        }
        // About one word in seven ends in a number from 0 to 9999, which keeps the text from being
        // syllables alone.
        if (r % 7 == 0) {
            word += std::to_string((r >> 3) % 10000);
        }
        // Every twelfth word ends its line; the counter runs on and is never reset.
        word += (++words_in_line % 12 == 0) ? '\n' : ' ';
        // The last word is cut to the space left, so exactly size bytes are written.
        const std::size_t n = std::min(word.size(), size - i);
        std::memcpy(out + i, word.data(), n);
        i += n;
    }
}

namespace {

// Everything that builds or looks up a mixed vault must take the file size from here, or offsets
// and contents stop matching. A total of 16 MiB gives 16 files of 1 MiB, and 256 MiB gives 64
// files of 4 MiB.
std::size_t mixed_file_size(std::size_t total) {
    return total <= 16 * kMiB ? kMiB : 4 * kMiB;
}

// Stored file `k` of a mixed vault: text when k is odd, noise when it is even.
void fill_mixed_file(std::uint8_t* out, std::size_t size, std::size_t k) {
    // The seed is k + 1 and nothing else, so a file's bytes can be made again later without the
    // vault.
    if (k % 2 == 1) {
        fill_text(out, size, k + 1);
    } else {
        fill_random(out, size, k + 1);
    }
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then is still seen by the check
    // below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

IndexJson mixed_index(std::size_t total) {
    const std::size_t file_size = mixed_file_size(total);
    // Rounds down: a total of 18 MiB gives 4 files of 4 MiB, and the remaining 2 MiB are not
    // stored.
    const std::size_t count = total / file_size;
    IndexJson metadata = IndexJson::object();
    // Times are constants here and below, so the same total gives the same index on each run.
    metadata["timestamp"] = 1.7e9;
    metadata["files"] = IndexJson::object();
    for (std::size_t k = 0; k < count; ++k) {
        const bool text = k % 2 == 1;
        char name[64];
        std::snprintf(name, sizeof name, "/data/file_%04zu.%s", k, text ? "txt" : "bin");
        IndexJson entry = IndexJson::object();
        // Files lie back to back in the blob. make_vault fills file k at this same offset, and
        // other functions divide by the file size to get k back.
        entry["offset"] = k * file_size;
        entry["size"] = file_size;
        entry["created"] = "2026-01-01 12:00:00";
        entry["modified"] = "2026-01-01 12:00:00";
        entry["mime_type"] = text ? "text/plain" : "application/octet-stream";
        metadata["files"][std::string_view(name)] = std::move(entry);
    }
    return metadata;
}

std::size_t make_vault(const std::filesystem::path& path, std::size_t total) {
    const std::size_t file_size = mixed_file_size(total);
    const std::size_t count = total / file_size;
    // The whole content is held in memory at once; make_vault_streamed is the way for totals where
    // that is too much.
    SecureBytes blob(count * file_size);
    for (std::size_t k = 0; k < count; ++k) {
        fill_mixed_file(blob.data() + k * file_size, file_size, k);
    }
    const IndexJson metadata = mixed_index(total);
    VaultContainer container(path);
    container.open();
    container.create_new(kPassword, false);
    (void)container.save(kPassword, metadata, StoredBlob(std::move(blob)));
    return count;
}

std::unique_ptr<VirtualFileSystem> create_and_open(const std::filesystem::path& path) {
    // As the window's create and open do: the open is handed the key the create derived.
    std::optional<DerivedKey> key;
    {
        // The block destroys the creating container before the second one opens the same path; the
        // key is kept outside it so that it outlives that container.
        VaultContainer container(path);
        OpenContainer open(container);
        open->create_new(kPassword);
        key = *open->kept_key();
    }
    auto container = std::make_unique<VaultContainer>(path);
    container->open();
    auto vfs = std::make_unique<VirtualFileSystem>(std::move(container));
    vfs->load(kPassword, &*key);
    return vfs;
}

std::size_t make_vault_streamed(const std::filesystem::path& path, std::size_t total,
                                std::size_t batch) {
    const auto began = std::chrono::steady_clock::now();
    const std::size_t file_size = mixed_file_size(total);
    const IndexJson metadata = mixed_index(total);
    const IndexJson& files = metadata["files"];
    const std::size_t count = files.size();

    const std::unique_ptr<VirtualFileSystem> opened = create_and_open(path);
    VirtualFileSystem& vfs = *opened;

    const std::filesystem::path sources = work_dir() / "sources";
    std::filesystem::create_directories(sources);
    SecureBytes content(file_size);
    std::size_t added = 0;
    std::size_t unsaved = 0;
    std::size_t saves = 0;
    for (const auto& item : files.items()) {
        const std::string vault_path(item.key());
        // The number comes from the offset, not from the position in the loop, so the content is
        // right in whatever order the index is walked. With 4 MiB files, offset 12 MiB gives k =
        // 3, a text file.
        const std::size_t k = item.value().at("offset").get<std::size_t>() / file_size;
        fill_mixed_file(content.data(), file_size, k);
        // Named as the stored file is, so that the engine guesses the same type from it.
        const std::filesystem::path source = sources / std::filesystem::path(vault_path).filename();
        write_file(source, content);
        vfs.add_file(source, vault_path);
        // add_file has read the file whole into the model (and compresses from that copy): the
        // source is not read again.
        std::filesystem::remove(source);
        ++added;
        unsaved += file_size;
        // The second condition saves a last batch that is not full. With 4 MiB files and a batch
        // of 10 MiB, a save follows every third file, at 12 MiB.
        if (unsaved >= batch || added == count) {
            // The bytes added go to the file: afterwards the model holds none of them.
            vfs.save();
            unsaved = 0;
            ++saves;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::printf(
                "  saved %zu of %zu MiB (%zu files, save %zu): vault file %ju MiB, %.0f s\n",
                added * file_size / kMiB, count * file_size / kMiB, added, saves,
                static_cast<std::uintmax_t>(std::filesystem::file_size(path) / kMiB), seconds);
            std::fflush(stdout);
        }
    }
    // Succeeds only on an empty folder, which it is because each source was removed after it was
    // added.
    std::filesystem::remove(sources);
    if (vfs.get_file_count() != count) {
        throw std::runtime_error("the vault holds " + std::to_string(vfs.get_file_count()) +
                                 " files, not " + std::to_string(count));
    }
    return count;
}

// Makes the bytes again from the index instead of reading a vault. The total must be the one the
// vault was made with, since it sets the file size and so the number k.
SecureBytes mixed_file_content(std::size_t total, std::string_view vault_path) {
    const IndexJson metadata = mixed_index(total);
    const IndexJson& files = metadata["files"];
    const auto entry = files.find(vault_path);
    if (entry == files.end()) {
        return {};
    }
    const std::size_t file_size = mixed_file_size(total);
    SecureBytes content(file_size);
    fill_mixed_file(content.data(), file_size, entry->at("offset").get<std::size_t>() / file_size);
    return content;
}

void make_other_writer_vault(const std::filesystem::path& path, std::size_t total,
                             std::size_t trailing) {
    constexpr std::size_t kFileSize = 4 * kMiB;
    const std::size_t count = total / kFileSize;
    IndexJson metadata = IndexJson::object();
    metadata["timestamp"] = 1.7e9;
    metadata["files"] = IndexJson::object();
    for (std::size_t k = 0; k < count; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/other/file_%04zu.bin", k);
        IndexJson entry = IndexJson::object();
        entry["offset"] = k * kFileSize;
        entry["size"] = kFileSize;
        entry["created"] = "2026-01-01 12:00:00";
        entry["modified"] = "2026-01-01 12:00:00";
        entry["mime_type"] = "application/octet-stream";
        metadata["files"][name] = std::move(entry);
    }
    // The payload is a 4-byte length, the JSON index, then the blob. These zeros hold the place of
    // the length, which is known only once the JSON has been appended.
    SecureBytes payload(4, 0);
    codec::append_json(metadata, payload);
    const Bytes len = pack_uint32(static_cast<std::int64_t>(payload.size() - 4));
    std::copy(len.begin(), len.end(), payload.begin());
    // The blob starts here, and the index's offsets count from this point, not from the start of
    // the payload.
    const std::size_t head = payload.size();
    const std::size_t blob = count * kFileSize + trailing;
    payload.resize(head + blob);
    fill_random(payload.data() + head, blob, 4242);

    // One deflate call over the whole payload, as a program that compresses it in one go does.
    SecureBytes stream(compressBound(payload.size()));
    // Goes in as the room available and comes back as the bytes written, to which the stream is
    // then cut.
    uLongf stream_len = stream.size();
    if (compress2(stream.data(), &stream_len, payload.data(), payload.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("deflate failed");
    }
    stream.resize(stream_len);
    // Swapping with an empty buffer gives the payload's memory back before encryption makes
    // another large buffer; clear() could keep the capacity.
    SecureBytes().swap(payload);

    const VaultHeader fields = VaultHeader::for_new_vault(Bytes(16, 0x3C), KdfCost::fast);
    const Bytes header = fields.serialize();
    CryptoManager crypto;
    const SecureBytes key = crypto.derive_key(kPassword, fields.salt, KdfCost::fast);
    // The header's bytes go into the sealing, so those written to the file must be exactly these.
    // Header, nonce and sealed data then follow one another in the file.
    const auto [nonce, sealed] = crypto.encrypt(stream, key, header);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const Bytes* part : {&header, &nonce, &sealed}) {
        out.write(reinterpret_cast<const char*>(part->data()),
                  static_cast<std::streamsize>(part->size()));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void make_mixed_file(const std::filesystem::path& path, std::size_t size, std::uint64_t seed) {
    SecureBytes data(size);
    fill_random(data.data(), size / 2, seed);
    // The second half takes the odd byte: a size of 5 gives 2 random bytes and 3 of text.
    fill_text(data.data() + size / 2, size - size / 2, seed + 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::size_t> chosen_sizes() {
    const char* env = std::getenv("DOLBRIX_BENCH_SIZES");
    if (env == nullptr || *env == '\0') {
        return {16, 256, 1024};
    }
    std::vector<std::size_t> sizes;
    std::stringstream in(env);
    std::string item;
    // Empty items are skipped, so "16,,256" gives 16 and 256. An item that does not start with a
    // number makes std::stoul throw.
    while (std::getline(in, item, ',')) {
        if (!item.empty()) {
            sizes.push_back(std::stoul(item));
        }
    }
    return sizes;
}

const std::filesystem::path& work_dir() {
    if (g_work_dir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "dolbrix-bench-XXXXXX");
        // mkdtemp replaces the six X characters in place, so tmpl holds the real name afterwards.
        // A folder made before a fork is also the one the child sees.
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        g_work_dir = tmpl;
    }
    return g_work_dir;
}

void remove_work_dir() {
    if (!g_work_dir.empty()) {
        std::error_code ec;
        // The error code overload does not throw, so a failed removal is ignored. The path is
        // cleared either way, and the next work_dir() makes a new folder.
        std::filesystem::remove_all(g_work_dir, ec);
        g_work_dir.clear();
    }
}

void copy_vault(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

int repeats() {
    const char* env = std::getenv("DOLBRIX_BENCH_REPEAT");
    // atoi gives 0 for text that is no number, and max turns that or a negative value into 1.
    return env != nullptr ? std::max(1, std::atoi(env)) : 1;
}

Measurement run(const Body& body) {
    Measurement best;
    for (int i = 0; i < repeats(); ++i) {
        const Measurement m = measure_in_child(body);
        // The first failure ends the series and is returned with its message; earlier good runs
        // are dropped.
        if (!m.ok) {
            return m;
        }
        // Time and peak may come from different runs: 1.2 s with 300 MiB and 1.0 s with 320 MiB
        // are reported as 1.0 s and 320 MiB. The ok test lets the first run replace the initial 0
        // seconds.
        if (!best.ok || m.seconds < best.seconds) {
            best.seconds = m.seconds;
        }
        best.peak_mib = std::max(best.peak_mib, m.peak_mib);
        best.ok = true;
    }
    return best;
}

}  // namespace dolbrix::bench
