#pragma once
// The payload's zlib stream laid out in pieces. Every stored file, and every PIECE_SIZE bytes of a
// larger one, is compressed on its own (a fresh deflate state, ended by a full flush), so the
// stream is still one ordinary zlib stream at the default level that any inflater reads, but each
// piece can be kept compressed between saves and spliced in again, with the Adler-32 checksums
// combined. A piece that deflate cannot shrink is written as stored blocks straight from the
// blob and costs no memory.
//
// The cache is addressed by content: a kept piece is reused only for bytes whose length,
// Adler-32 and SHA-256 equal those it was made from, so no change to the blob can make a save
// write stale data.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec/index_json.h"

#include "core/codec/payload_codec.h"
#include "core/crypto/gcm_stream.h"
#include "core/format/index_schema.h"
#include "core/format/pieces_points.h"
#include "core/memory/secure_buffer.h"
#include "core/progress.h"

namespace dolbrix::pieces {

inline constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// The stored files' byte ranges, as the index describes them (index_schema::entry_ranges).
using FileRange = index_schema::EntryRange;

// Where the blob is cut into pieces: at the start and end of every file's range (cut at the
// blob's end) and every PIECE_SIZE bytes inside the stretches between them. Ascending, each > 0,
// the last equal to `blob_size` (none for an empty blob). The cuts only decide how the stream is
// laid out, never what it holds.
std::vector<std::size_t> blob_cuts(const std::vector<FileRange>& ranges, std::size_t blob_size);

// The largest end of the files' ranges: the blob's length in every vault the program writes.
std::size_t described_blob_size(const std::vector<FileRange>& ranges);

// The length of `size` bytes written as stored blocks.
std::size_t stored_size(std::size_t size) noexcept;

struct Piece {
    std::uint64_t size = 0;
    std::uint32_t adler = 1;
    // Stored pieces keep nothing: they are written again from the blob. The others keep their
    // deflated bytes, a span of `owner`, which other pieces may share.
    std::shared_ptr<const SecureBytes> owner;
    ByteView deflated;
    Digest digest{};
    bool stored() const noexcept { return owner == nullptr; }
};

class PieceCache {
  public:
    void add(const Piece& piece);
    // A piece made from exactly `raw` (whose Adler-32 is `adler`), or none.
    std::optional<Piece> find(ByteView raw, std::uint32_t adler) const;
    std::size_t count() const noexcept { return pieces_.size(); }
    // Bytes of compressed data held.
    std::size_t kept_bytes() const noexcept;
    void clear() noexcept { pieces_.clear(); }
    // Takes over every piece of `other`.
    void merge(PieceCache&& other);

  private:
    std::multimap<std::pair<std::uint64_t, std::uint32_t>, Piece> pieces_;
};

// The layout of one zlib stream: the payload's head (metadata length and text) and the blob's
// pieces, each ready compressed, found in the cache, or to be stored.
struct Plan {
    struct Part {
        bool in_head = false;
        std::size_t begin = 0;
        std::size_t end = 0;
        Piece piece;
    };
    std::vector<Part> parts;
    std::uint32_t adler = 1;        // of the whole payload
    std::uint64_t stream_size = 0;  // bytes of the zlib stream
};

// Prepares the stream of head + blob cut at `cuts`, reusing pieces of `cache` (may be null);
// new data is compressed on two threads, each run's raw length told to `compressed` once it is.
Plan plan_stream(ByteView head, ByteView blob, const std::vector<std::size_t>& cuts,
                 const PieceCache* cache, const BytesDone& compressed = {});

// Hands the zlib stream of `plan` to `emit` in order, in spans of any length.
void write_stream(const Plan& plan, ByteView head, ByteView blob,
                  const std::function<void(ByteView)>& emit);

// The same stream handed to `emit` while it is being prepared: both workers look the parts up in
// `cache` (or compress them) ahead of the writing, which takes them in order as they are ready,
// so that the sums of a large vault overlap its sealing and writing. Each part's raw length is told
// to `written` once its bytes have gone to `emit`. Gives the blob's pieces, to be kept for the
// next save.
PieceCache stream_pieces(ByteView head, ByteView blob, const std::vector<std::size_t>& cuts,
                         const PieceCache* cache, const std::function<void(ByteView)>& emit,
                         const BytesDone& written = {});

// The blob's pieces of `plan`, to be kept for the next save.
PieceCache cache_of(const Plan& plan);

// The pieces that a save will cut from one file's bytes `data` (every PIECE_SIZE bytes from its
// start), compressed now on both workers, so that the save after adding the file only splices.
// `compressed` as for plan_stream.
PieceCache pieces_of(ByteView data, const BytesDone& compressed = {});

// Inflates a zlib stream that this layout wrote, recovering its pieces. Gives none for any
// stream it cannot take apart with certainty (another writer's, a damaged one, one whose size
// would pass `max_size`); the caller then inflates it the ordinary way.
// Which inflater reads the pieces: libdeflate where it can (zlib takes over wherever it cannot be
// sure of a piece), or zlib throughout. Both give the same bytes; zlib alone is there to show it.
enum class Decoder { fast, zlib };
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
// What reading keeps of the blob: its bytes (with the pieces for the next save), or only where
// each piece lies, so that the blob is never held. With `locations`, another writer's stream is
// read into access points (pieces_points.h) where that can be seen right after the head; `points`
// reads any stream that way.
enum class Keep { blob, locations, points };
struct Inflated {
    IndexJson metadata;                           // already checked as UTF-8 and parsed
    std::vector<codec::RepeatedMember> repeated;  // member names the text repeats
    SecureBytes blob;                             // Keep::blob
    PieceCache cache;                             // Keep::blob
    std::vector<Location> locations;              // Keep::locations: one per piece, in order
    std::vector<AccessPoint> points;              // where the locations of another writer's start
    std::size_t fast_pieces = 0;  // of the blob's pieces, those that libdeflate read
};
// With Keep::locations, gives none unless every piece was found with certainty (or every span
// between access points was read).
std::optional<Inflated> inflate_pieces(ByteView stream, std::size_t max_size,
                                       Decoder decoder = Decoder::fast, Keep keep = Keep::blob);

// The same, for a stream of `stream_size` bytes that arrives in spans: each call of the source
// gives the next span (valid until the following call), an empty one at the end.
using StreamSource = std::function<ByteView()>;
std::optional<Inflated> inflate_pieces(std::uint64_t stream_size, const StreamSource& next,
                                       std::size_t max_size, Decoder decoder = Decoder::fast,
                                       Keep keep = Keep::blob);

}  // namespace dolbrix::pieces
