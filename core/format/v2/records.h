#pragma once
// The index of a format-2 vault as its records hold it: a checkpoint lists every entry with the
// chunks of its bytes, a delta the entries put or removed since the record before it. Encoding,
// decoding with every check a hostile record needs, replaying a chain, and the delta between two
// states.

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/format/v2/layout.h"
#include "core/format/v2/name_table.h"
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

// A short key lives inside its FileRecord, so the records' own storage is cleansed too.
using FileRecords = std::vector<FileRecord, SecureAllocator<FileRecord>>;

// One committed index.
struct IndexState {
    // The top-level object, every member in its order, `files` as null.
    IndexJson top = IndexJson::object();
    FileRecords files;  // in the index's order
};

// Looks entries up by key; `state` must outlive it, unchanged.
class StateLookup {
  public:
    explicit StateLookup(const IndexState& state);
    // The position of `key`, or none.
    std::optional<std::size_t> find(std::string_view key) const;

  private:
    const IndexState& state_;
    NameTable at_;
};

// A record's JSON text (before deflate). An entry's `offset` member is written as 0 whatever it
// holds; entries may be packed or objects alike.
SecureBytes encode_checkpoint(std::uint64_t seq, const IndexState& state);
// The delta from `before` to `after` as ops (put in place / append, remove), with `top` when it
// changed; none when `after` cannot be reached from `before` by such ops in order (an entry moved),
// so that a checkpoint must be written instead. An entry packed on one side and an object on the
// other is unchanged when they stand for the same value. `prev`, `prev_length`: the frame offset
// and L of the record before it in the chain.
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
    FileRecords files;              // checkpoint: every entry; delta: the puts and removes
    std::vector<bool> removes;  // delta: per `files` element, whether it is a remove (a checkpoint
                                // has none)
};

class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Checks: strict UTF-8 JSON, no member name repeated anywhere; an object with exactly the members
// of its kind in their order and types; chunk hex (lower case) of whole references; each entry's
// chunks agree with its `size` (an integer size: their plain lengths add up to it; none: no
// chunks); every chunk frame lies wholly at or after HEADER_SIZE and before `before` (the
// record's own offset), with 0 < plain <= CHUNK_PLAIN_MAX and 0 < sealed <= CHUNK_SEALED_MAX; a
// delta's `prev` frame lies wholly at or after HEADER_SIZE and before `before` (so a chain always
// ends); no key twice in a checkpoint. Throws RecordError. Entries of the usual shape come back
// packed (codec/packed_entry.h), as an opened vault's index holds them; the others as read.
Record decode_record(ByteView text, std::uint64_t before);

// The state of a chain being replayed: its checkpoint's state, then each delta in order. Keys
// are looked up in one table kept across the deltas, so a chain of many small deltas costs the
// size of the index once rather than once per delta.
class ChainState {
  public:
    explicit ChainState(IndexState start);
    // As apply_delta. After a RecordError the state is unspecified (the chain is damaged).
    void apply(const Record& delta);
    // The state reached; the ChainState is empty afterwards.
    IndexState take();

  private:
    IndexJson top_;
    std::deque<FileRecord, SecureAllocator<FileRecord>> files_;  // removed ones stay, not live
    std::vector<bool> live_;
    NameTable at_;  // the live keys
};

// Applies a delta to `state` (in place: put replaces the entry of its key where it stands or
// appends; remove drops it, a key not there is damage: RecordError, after which `state` is
// unspecified). Replaying a whole chain goes through one ChainState instead.
void apply_delta(IndexState& state, const Record& delta);
IndexState state_of_checkpoint(Record checkpoint);

}  // namespace dolbrix::v2
