#pragma once
// The payload's zlib stream laid out in pieces. Every stored file, and every PIECE_SIZE bytes of a
// larger one, is compressed on its own (a fresh deflate state, ended by a full flush), so the
// stream is still one ordinary zlib stream at the default level that any inflater reads, but each
// piece can be read back from the file on its own and spliced into the next save as it stands,
// with the Adler-32 checksums combined. A piece that deflate cannot shrink is written as stored
// blocks straight from the blob. Where the pieces lie is written in the index (piece_table.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/codec/index_json.h"

#include "core/codec/payload_codec.h"
#include "core/crypto/gcm_stream.h"
#include "core/format/index_schema.h"
#include "core/format/pieces_points.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {
class ZlibStream;
}

namespace dolbrix::pieces {

inline constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// The stored files' byte ranges, as the index describes them (index_schema::entry_ranges).
using FileRange = index_schema::EntryRange;

// Where the blob is cut into pieces: at the start and end of every file's range (cut at the
// blob's end) and every PIECE_SIZE bytes inside the stretches between them. Ascending, each > 0,
// the last equal to `blob_size` (none for an empty blob). The cuts only decide how the stream is
// laid out, never what it holds.
std::vector<std::size_t> blob_cuts(const std::vector<FileRange>& ranges, std::size_t blob_size);

// Each part [from, to) of a blob of `size` bytes cut at `cuts`, in order, as a save lays them
// out: cuts outside the blob or not ascending are passed over.
void for_each_part(std::uint64_t size, const std::vector<std::size_t>& cuts,
                   const std::function<void(std::uint64_t from, std::uint64_t to)>& part);

// The length of `size` bytes written as stored blocks.
std::size_t stored_size(std::size_t size) noexcept;

// The one decision between deflating and storing a piece: its deflated bytes (in runs of
// 256 KiB, each a fresh deflate state ended by a full flush) when they are shorter than the same
// bytes stored, none when the piece is to be written as stored blocks.
std::optional<SecureBytes> deflated_if_smaller(ByteView raw);

// A raw deflate state kept from one run to the next and reset between them, so that a save of
// many small files does not set up (and wipe) a fresh state of some 256 KiB for each: a reset
// state makes exactly the bytes a fresh one makes. Its windows hold plaintext, in the cleansing
// allocator's memory, wiped when it goes; it is set up at the first run, so one that never
// deflates costs nothing. One thread at a time.
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // `raw` deflated on its own, ended by a full flush, appended to `out`.
    void run(ByteView raw, SecureBytes& out);

  private:
    std::unique_ptr<codec::ZlibStream> stream_;  // none until the first run
};

// deflated_if_smaller with `deflater`'s state.
std::optional<SecureBytes> deflated_if_smaller(ByteView raw, Deflater& deflater);
// `raw` as stored blocks, as a piece that deflate cannot shrink is written.
SecureBytes stored_blocks(ByteView raw);

// Threads besides the caller that inflate or deflate pieces: one fewer than the cores the process
// may run on, at most 7.
std::size_t helper_threads() noexcept;

// The stream's first two bytes (CMF 0x78: deflate, 32 KiB window; FLG 0x9C: default level, no
// dictionary), and the final empty block with fixed codes before the trailer.
inline constexpr std::uint8_t ZLIB_HEADER[2] = {0x78, 0x9C};
inline constexpr std::uint8_t FINAL_BLOCK[2] = {0x03, 0x00};

// Where one piece of the blob lies in the stream and what it holds: enough to read it back from
// the stream alone and to know that it is the same piece.
struct Location {
    std::uint64_t blob_at = 0;    // where its bytes begin in the blob
    std::uint64_t size = 0;       // their length
    std::uint64_t stream_at = 0;  // where its deflated bytes begin in the zlib stream
    std::uint64_t deflated_size = 0;
    std::uint32_t adler = 1;  // of its bytes
    // Another writer's stream: the access point its deflated bytes start at (an index into
    // Inflated::points), without which they do not decode.
    std::uint32_t point = NO_POINT;
    PieceTag tag{};  // of its deflated bytes
    bool self_contained() const noexcept { return point == NO_POINT; }
};

// What an open keeps of the stream: the index, and where each piece of the blob lies, so that
// the blob is never held.
struct Inflated {
    IndexJson metadata;                           // checked as UTF-8 and parsed, table taken out
    std::vector<codec::RepeatedMember> repeated;  // member names the text repeats
    std::vector<Location> locations;              // one per piece, in order
    std::vector<AccessPoint> points;              // where the locations of another writer's start
    bool from_table = false;                      // the pieces were cut where the table says
};

// A stream that arrives in spans: each call gives the next span (valid until the following
// call), an empty one at the end.
using StreamSource = std::function<ByteView()>;
// A stage that takes a stream in spans (each valid for the call only) and hands it on.
using SpanSink = std::function<void(ByteView)>;

}  // namespace dolbrix::pieces
