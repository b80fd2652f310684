#pragma once
// Helpers of the in-memory vault: reading file entries of an index that came from a file (and
// may hold anything), the outside files that are read, and the values of a new entry. Extracted
// files are written by core/extract_write.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/secure_buffer.h"

namespace dolbrix::vfs_detail {

// A byte range of the blob, already cut at the blob's end.
struct BlobRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The member `name` ("offset" or "size") of an entry when it is an integer of 0 or more; none
// when it is missing or anything else, or when the entry is not an object.
std::optional<std::uint64_t> entry_count(const nlohmann::ordered_json& entry, const char* name);

// The member `name` ("offset" or "size") of the entry stored under `key`. Throws
// std::runtime_error when the entry is not an object or the member is missing, not an integer
// or negative.
std::uint64_t entry_integer(const nlohmann::ordered_json& entry, const std::string& key,
                            const char* name);

// From `offset` up to `offset` + `size`, cut at the blob's end (empty when `offset` lies beyond).
BlobRange clamp_range(std::uint64_t offset, std::uint64_t size, std::size_t blob_size) noexcept;

// The C calls stop at the first NUL, so such a path would name a different file.
bool has_nul(const std::filesystem::path& path) noexcept;

// The whole file, read through its descriptor until the end. Throws std::runtime_error.
SecureBytes read_whole_file(const std::filesystem::path& path);

// The local time now, as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

// The MIME type that the shared MIME database gives the file's name, by name only;
// "application/octet-stream" when it knows nothing better.
std::string guess_mime_type(const std::filesystem::path& path);

}  // namespace dolbrix::vfs_detail
