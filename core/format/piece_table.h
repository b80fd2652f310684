#pragma once
// The piece table: one member of the index that says where each piece of the blob lies in the
// payload's zlib stream, so that an open cuts the stream exactly and inflates the pieces on every
// core. It is bound to the write it belongs to by that write's nonce: a table that another
// program kept and wrote back under a new nonce is stale and not used.
//
//   "piece_table": {"nonce": "<24 hex digits>", "size": <blob length>,
//                   "deflated": "<hex of LEB128 varints>"}
//
// The varints are the deflated lengths of the blob's pieces in stream order, one per cut of
// blob_cuts of the index's ranges and the blob's length. The raw lengths are not stored: they
// follow from those cuts.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces {

inline constexpr std::string_view TABLE_MEMBER = "piece_table";

// `head` (u32 length and the index's JSON object text, written without spaces) with the table
// put in as the object's last member; the length is rewritten. An index that is not an object
// gets none.
void add_table(SecureBytes& head, ByteView nonce, std::uint64_t blob_size,
               const std::vector<std::uint64_t>& deflated);

enum class TableState {
    absent,     // no table: an earlier version's vault, or another writer's
    stale,      // a table of another write (another nonce)
    valid,      // this write's, well formed
    malformed,  // this write's nonce with a body that does not decode
};
struct Table {
    TableState state = TableState::absent;
    std::uint64_t blob_size = 0;
    std::vector<std::uint64_t> deflated;
};

// Takes the table out of `metadata` (whatever its state, so that the index handed on never holds
// it and the next save writes a new one) and tells what it was for a write under `nonce`.
Table take_table(IndexJson& metadata, ByteView nonce);

}  // namespace dolbrix::pieces
