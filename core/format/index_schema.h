#pragma once
// Where a stored file lies in the blob, read from an index entry. The index comes from a file and
// may hold anything, so every reader says what it does with a member that is missing or mistyped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"

namespace dolbrix::index_schema {

// A byte range of the blob, already cut at the blob's end.
struct BlobRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The member `name` ("offset" or "size") of an entry when it is an integer of 0 or more; none
// when it is missing or anything else, or when the entry is not an object.
std::optional<std::uint64_t> entry_count(const IndexJson& entry, const char* name);

// The member `name` ("offset" or "size") of the entry stored under `key`. Throws
// std::runtime_error when the entry is not an object or the member is missing, not an integer
// or negative.
std::uint64_t entry_integer(const IndexJson& entry, std::string_view key, const char* name);

// Where a well-formed entry says its bytes lie: from its offset up to offset + size (the end
// saturated at the largest value), before any cut at the blob's end.
struct EntryRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The ranges of the entries of `metadata`'s "files" object, in its order. Entries that are not
// objects or lack an integer "offset" or "size" of 0 or more are left out; an index without a
// "files" object has none.
std::vector<EntryRange> entry_ranges(const IndexJson& metadata);

// From `offset` up to `offset` + `size`, cut at the blob's end (empty when `offset` lies beyond).
BlobRange clamp_range(std::uint64_t offset, std::uint64_t size, std::size_t blob_size) noexcept;

}  // namespace dolbrix::index_schema
