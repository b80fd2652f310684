#pragma once
// The references of the benchmark program: the costs each step cannot avoid, measured on memory
// written before their clock starts, so that they are the floor of each step and not the page
// faults of fresh memory, which are measured on their own.

#include <cstddef>
#include <filesystem>

#include "bench/bench_support.h"

namespace dolbrix::bench {

// The program's key derivation, its 512 MiB of fresh memory included: a derivation always
// starts on new memory.
Measurement measure_kdf();
// One AES-256-GCM pass from resident memory into resident memory.
Measurement measure_gcm(std::size_t bytes);
// Mapping `bytes` of new memory and writing it once, in 4 KiB pages or in huge pages.
Measurement measure_first_touch(std::size_t bytes, bool huge_pages);
// Writing `bytes` from resident memory to a new file, with its fsync.
Measurement measure_write(std::size_t bytes);
// Inflating the vault's own payload, from and into resident memory.
Measurement measure_inflate(const std::filesystem::path& vault, std::size_t payload_hint);
Measurement measure_inflate_libdeflate(const std::filesystem::path& vault,
                                       std::size_t payload_hint);
// Reading a file whole, as a save reads the vault it replaces (from the page cache when the file
// was just used, as it is then).
Measurement measure_read(const std::filesystem::path& file);
// Compressing a file at the default level, on one core.
Measurement measure_deflate(const std::filesystem::path& file);

}  // namespace dolbrix::bench
