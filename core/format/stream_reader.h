#pragma once
// The one reader of the payload stream, as an open meets it, decrypted span by span: the zlib
// header, the head (u32 length and the index text) inflated with zlib, then the blob read one of
// two ways, never held:
//
//   table: the index holds a piece table of this very write (piece_table.h). The stream is cut
//          exactly where the table says, every piece inflated on the pool with libdeflate (the
//          final empty block put after it) and checked to use exactly its own bytes and to come
//          to exactly its raw length; the Adler-32 of the pieces, combined, must be the trailer's.
//          A table of this write that does not fit the stream was made by someone who holds the
//          password: the vault is refused (TableMismatch), never read another way.
//   points: no table of this write (a vault of an earlier version, another writer's one zlib
//          stream, a table left by another program's save): zlib inflates the rest in one pass,
//          keeping access points (pieces_points.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/format/pieces.h"
#include "core/memory/task_pool.h"

namespace dolbrix::pieces {

// The piece table of this write does not describe the stream.
class TableMismatch : public std::runtime_error {
  public:
    TableMismatch() : std::runtime_error("piece table does not match the stream") {}
};

// The message a vault whose table does not match is refused with (ErrorReason::damaged).
inline constexpr const char* TABLE_MISMATCH = "Invalid vault payload: the piece table is wrong";

// Reads a stream of `stream_size` bytes from `next`, sealed under `nonce`. None for a stream
// neither way can read (damaged, or not laid out so that it can be read back in spans); the
// caller then reports on it the ordinary way. Throws TableMismatch as said above. The head
// may take at most `max_size` bytes.
std::optional<Inflated> read_stream(std::uint64_t stream_size, const StreamSource& next,
                                    std::size_t max_size, ByteView nonce, TaskPool& pool);

// Inflates deflated[0, n), one piece that decodes on its own, into out[0, size): true when it
// uses exactly all of its bytes and makes exactly `size` bytes. deflated[n, n + 2) is room that
// the final empty block is written into, which libdeflate needs to end the piece.
bool inflate_exactly(std::uint8_t* deflated, std::size_t n, std::uint8_t* out, std::size_t size);

}  // namespace dolbrix::pieces
