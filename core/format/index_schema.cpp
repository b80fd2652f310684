/*
 * Reads the offset and size of file entries from an untrusted index and turns them into byte
 * ranges. Packed and plain object entries both go through entry_count, which reports anything
 * unusable as no value; entry_integer turns that into an error naming the entry, while
 * entry_ranges skips the entry. clamp_range works on bare numbers and fits them to a blob's real
 * length.
 */
#include "core/format/index_schema.h"

#include <algorithm>
#include <stdexcept>

#include "core/codec/packed_entry.h"

namespace dolbrix::index_schema {

std::optional<std::uint64_t> entry_count(const IndexJson& entry, const char* name) {
    if (codec::is_packed_entry(entry)) {
        // Packed only with both of 0 or more.
        const codec::PackedCounts packed = codec::read_packed_counts(entry);
        const std::string_view member(name);
        if (member == "offset") {
            return packed.offset;
        }
        if (member == "size") {
            return packed.size;
        }
        return std::nullopt;
    }
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto it = entry.find(name);
    if (it == entry.end()) {
        return std::nullopt;
    }
    // Unsigned values are taken first because one above INT64_MAX would turn negative in the
    // signed read below. A float such as 3.0 passes neither test.
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

std::uint64_t entry_integer(const IndexJson& entry, std::string_view key, const char* name) {
    if (codec::is_packed_entry(entry)) {
        if (const auto value = entry_count(entry, name)) {
            return *value;
        }
    }
    const std::string where = "file entry " + std::string(key) + ": ";
    if (!entry.is_object()) {
        throw std::runtime_error(where + "not an object");
    }
    // Looked up here only to tell a missing member from a mistyped one, since entry_count gives
    // none for both.
    const auto it = entry.find(name);
    if (it == entry.end()) {
        throw std::runtime_error(where + "'" + name + "' is missing");
    }
    if (const auto value = entry_count(entry, name)) {
        return *value;
    }
    throw std::runtime_error(where + "'" + name + "' is not an integer of 0 or more");
}

std::vector<EntryRange> entry_ranges(const IndexJson& metadata) {
    std::vector<EntryRange> ranges;
    if (!metadata.is_object()) {
        return ranges;
    }
    const auto files = metadata.find("files");
    if (files == metadata.end() || !files->is_object()) {
        return ranges;
    }
    for (const auto& entry : *files) {
        const auto offset = entry_count(entry, "offset");
        const auto size = entry_count(entry, "size");
        // Skipping means a position in the result need not match the entry's position in "files".
        if (!offset || !size) {
            continue;
        }
        const std::uint64_t end = *size > UINT64_MAX - *offset ? UINT64_MAX : *offset + *size;
        ranges.push_back({*offset, end});
    }
    return ranges;
}

BlobRange clamp_range(std::uint64_t offset, std::uint64_t size, std::size_t blob_size) noexcept {
    // With a blob of 100, offset 90 and size 20 give 90 to 100, and offset 150 gives the empty
    // range 100 to 100.
    const std::uint64_t begin = std::min<std::uint64_t>(offset, blob_size);
    // blob_size - begin cannot underflow, and comparing before adding cannot overflow.
    const std::uint64_t length = std::min<std::uint64_t>(size, blob_size - begin);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(begin + length)};
}

}  // namespace dolbrix::index_schema
