#include "bench/bench_refs.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::bench {
namespace {

namespace fs = std::filesystem;

// A buffer whose every page has been written once, so that it is resident before a clock starts
// (the fill constructor writes each byte).
Bytes touched(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

// The vault's payload stream, decrypted.
SecureBytes payload_stream(const fs::path& vault) {
    std::FILE* f = std::fopen(vault.c_str(), "rb");
    Bytes image(fs::file_size(vault));
    if (f == nullptr || std::fread(image.data(), 1, image.size(), f) != image.size()) {
        throw std::runtime_error("cannot read the vault");
    }
    std::fclose(f);
    CryptoManager crypto;
    const ByteView all(image);
    const SecureBytes key = crypto.derive_key(kPassword, all.subspan(10, 16), false);
    return crypto.decrypt(all.subspan(38, 12), all.subspan(50), key, all.first(38));
}

}  // namespace

// The program's key derivation, its 512 MiB of fresh memory included: a derivation always
// starts on new memory.
Measurement measure_kdf() {
    return run([](const auto& start) {
        const Bytes salt(16, 7);
        CryptoManager crypto;
        start();
        const SecureBytes key = crypto.derive_key(kPassword, salt, false);
        stop_clock();
        benchmark::DoNotOptimize(key.data());
    });
}

// One AES-256-GCM pass from resident memory into resident memory.
Measurement measure_gcm(std::size_t bytes) {
    return run([bytes](const auto& start) {
        const Bytes in = touched(bytes, 0x5A);
        Bytes out = touched(bytes, 0);
        const SecureBytes key(32, 1);
        GcmSealer sealer(key, Bytes(38, 2));
        start();
        sealer.update(in.data(), out.data(), bytes);
        const Bytes tag = sealer.finish();
        stop_clock();
        benchmark::DoNotOptimize(tag.data());
        benchmark::DoNotOptimize(out.data());
    });
}

// Mapping a vault's size of new memory and writing it once: what a step pays when it meets that
// much memory for the first time. Shown beside the references, counted in none of them. In
// 4 KiB pages, as an ordinary allocation of that size gets them, or in huge pages, as the
// engine's large cleansing buffers ask for them.
Measurement measure_first_touch(std::size_t bytes, bool huge_pages) {
    return run([bytes, huge_pages](const auto& start) {
        start();
        void* block =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        (void)::madvise(block, bytes, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        std::memset(block, 0x11, bytes);
        benchmark::DoNotOptimize(block);
        stop_clock();
        ::munmap(block, bytes);
    });
}

Measurement measure_write(std::size_t bytes) {
    return run([bytes](const auto& start) {
        const Bytes data = touched(bytes, 0x33);
        const fs::path path = work_dir() / "write-reference";
        start();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes) {
            const ssize_t n = ::write(fd, data.data() + done, std::min(bytes - done, kMiB * 64));
            if (n <= 0) {
                throw std::runtime_error("write failed");
            }
            done += static_cast<std::size_t>(n);
        }
        if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
            throw std::runtime_error("write reference failed");
        }
        stop_clock();
        ::unlink(path.c_str());
    });
}

// Inflating the vault's own payload, from and into resident memory.
Measurement measure_inflate(const fs::path& vault, std::size_t payload_hint) {
    return run([vault, payload_hint](const auto& start) {
        const SecureBytes compressed = payload_stream(vault);
        SecureBytes out(payload_hint, 0);  // written through, so resident
        start();
        uLongf out_len = out.size();
        if (uncompress(out.data(), &out_len, compressed.data(), compressed.size()) != Z_OK) {
            throw std::runtime_error("inflate failed");
        }
        stop_clock();
    });
}

// The same payload inflated by libdeflate, the faster inflater that opening uses for the pieces.
Measurement measure_inflate_libdeflate(const fs::path& vault, std::size_t payload_hint) {
    return run([vault, payload_hint](const auto& start) {
        const SecureBytes compressed = payload_stream(vault);
        SecureBytes out(payload_hint, 0);  // written through, so resident
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        start();
        std::size_t made = 0;
        const libdeflate_result rc = libdeflate_zlib_decompress(
            d, compressed.data(), compressed.size(), out.data(), out.size(), &made);
        stop_clock();
        libdeflate_free_decompressor(d);
        if (rc != LIBDEFLATE_SUCCESS) {
            throw std::runtime_error("inflate failed");
        }
    });
}

Measurement measure_read(const fs::path& file) {
    return run([file](const auto& start) {
        Bytes buffer = touched(kMiB * 4, 0);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + file.string());
        }
        start();
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        stop_clock();
        ::close(fd);
        if (n < 0) {
            throw std::runtime_error("read failed");
        }
    });
}

// Compressing the added 256 MiB file at the default level, on one core.
Measurement measure_deflate(const fs::path& file) {
    return run([file](const auto& start) {
        SecureBytes in(fs::file_size(file));
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr || std::fread(in.data(), 1, in.size(), f) != in.size()) {
            throw std::runtime_error("cannot read the file");
        }
        std::fclose(f);
        SecureBytes out(compressBound(in.size()), 0);  // written through, so resident
        start();
        uLongf out_len = out.size();
        if (compress2(out.data(), &out_len, in.data(), in.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw std::runtime_error("deflate failed");
        }
        stop_clock();
    });
}

}  // namespace dolbrix::bench
