#pragma once
// An index entry of the usual shape, held in a few bytes. As a JSON object of its five members
// an entry costs about half a kilobyte (the object, its members' vector, a block for each long
// string); an index of millions of them would take gigabytes. An entry whose members are exactly
// "offset" and "size" (integers of 0 or more), "created" and "modified" (dates written as
// "%Y-%m-%d %H:%M:%S") and "mime_type" (text), in that order, is therefore kept packed in one
// string value instead, most often short enough to live inline in that value.
//
// A packed entry's first byte is never valid UTF-8, and every string the JSON library reads from
// a text is, so no index text can yield one. It turns back into exactly the object it was made
// from: writing the index gives the same text as the object would. Every reader of an entry
// goes through these functions; an entry of any other shape stays the JSON value it is.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/codec/index_json.h"

namespace dolbrix::codec {

// The members of a packed entry.
struct PackedEntry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // Held as a signed integer (of 0 or more) rather than an unsigned one.
    bool offset_signed = false;
    bool size_signed = false;
    std::array<char, 19> created{};
    std::array<char, 19> modified{};
    // Lives as long as the process: every MIME type packed is kept once.
    std::string_view mime_type;
};

bool is_packed_entry(const IndexJson& value) noexcept;

// Replaces `entry` by its packed form when it has the usual shape; true when it did.
bool pack_entry(IndexJson& entry);

// The members of a packed entry (is_packed_entry must hold).
PackedEntry read_packed(const IndexJson& packed);

// Only the offset and size of a packed entry (is_packed_entry must hold): what locating its bytes
// needs, without reading its dates and type.
struct PackedCounts {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
PackedCounts read_packed_counts(const IndexJson& packed);

// The entry as a JSON value: the object a packed entry was made from, any other value as it is.
IndexJson unpack_entry(const IndexJson& entry);

// Sets the entry's "offset" to the unsigned integer `offset`, as entry["offset"] = offset does
// for an object; a packed entry stays packed. Never allocates for a smaller offset.
void set_entry_offset(IndexJson& entry, std::uint64_t offset);

}  // namespace dolbrix::codec
