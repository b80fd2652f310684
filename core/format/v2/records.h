#pragma once
// The index of a format-2 vault as its records hold it: a checkpoint lists every entry with the
// chunks of its bytes, a delta the entries put or removed since the record before it. Encoding,
// decoding with every check a hostile record needs, replaying a chain, and the delta between two
// states.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codec/index_json.h"
#include "core/format/v2/layout.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::v2 {

struct ChunkRef {
    std::uint64_t at = 0;      // the chunk frame's offset in the file
    std::uint32_t sealed = 0;  // its L (the ciphertext, encoding byte included)
    std::uint32_t plain = 0;   // its bytes once opened (and inflated)
    friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

struct FileRecord {
    SecureString key;              // exactly as stored
    IndexJson entry;               // as the index holds it, its `offset` (if any) as 0
    std::vector<ChunkRef> chunks;  // the file's bytes, in order
    std::uint64_t plain_size() const noexcept;
};

// One committed index.
struct IndexState {
    // The top-level object, every member in its order, `files` as null.
    IndexJson top = IndexJson::object();
    std::vector<FileRecord> files;  // in the index's order
};

// Looks entries up by key.
class StateLookup {
  public:
    explicit StateLookup(const IndexState& state);
    // The position of `key`, or none.
    std::optional<std::size_t> find(std::string_view key) const;

  private:
    std::unordered_map<std::string_view, std::size_t> at_;
};

// A record's JSON text (before deflate).
SecureBytes encode_checkpoint(std::uint64_t seq, const IndexState& state);
// The delta from `before` to `after` as ops (put in place / append, remove), with `top` when it
// changed; none when `after` cannot be reached from `before` by such ops in order (an entry moved),
// so that a checkpoint must be written instead. `prev`, `prev_length`: the frame offset and L of
// the record before it in the chain.
std::optional<SecureBytes> encode_delta(std::uint64_t seq, std::uint64_t prev,
                                        std::uint64_t prev_length, const IndexState& before,
                                        const IndexState& after);

// A record as read back. Every check of a hostile record happens in decode_record; a record that
// fails one is damaged (RecordError).
struct Record {
    std::uint64_t seq = 0;
    bool checkpoint = false;
    std::uint64_t prev = 0;         // delta only: the record before it, its frame offset
    std::uint64_t prev_length = 0;  // and its L
    std::optional<IndexJson> top;   // checkpoint: always; delta: when it changed
    std::vector<FileRecord> files;  // checkpoint: every entry; delta: the puts and removes
    std::vector<bool> removes;      // delta: per `files` element, whether it is a remove
};

class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Checks: a JSON object with exactly the members of its kind in their order and types; chunk hex
// of whole references; each entry's chunks agree with its `size` (an integer size: their plain
// lengths add up to it; none: no chunks); every chunk reference lies at or after HEADER_SIZE and
// before `before` (the record's own offset), with 0 < plain <= CHUNK_PLAIN_MAX and
// sealed <= CHUNK_SEALED_MAX; no key twice in a checkpoint. Throws RecordError.
Record decode_record(ByteView text, std::uint64_t before);
// Applies a delta to `state` (in place: put replaces the entry of its key where it stands or
// appends; remove drops it, a key not there is damage: RecordError).
void apply_delta(IndexState& state, const Record& delta);
IndexState state_of_checkpoint(Record checkpoint);

}  // namespace dolbrix::v2
