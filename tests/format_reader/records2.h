#pragma once
// A format-2 index record: its text decoded and every rule a hostile record must meet checked.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json2.h"

namespace reader2 {

constexpr std::uint64_t kFramesStart = 12288;
constexpr std::uint64_t kFrameOverhead = 28;  // nonce and tag
constexpr std::uint32_t kMaxChunkPlain = 1u << 20;

// A record, chunk or chain that breaks a rule; the reader falls back or refuses the file.
struct Damage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ChunkRef {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;  // L: the ciphertext, encoding byte included
    std::uint32_t plain = 0;
};

struct Entry {
    std::string key;
    Json value;
    std::vector<ChunkRef> chunks;
};

struct Op {
    bool remove = false;
    Entry entry;  // for a remove, only the key
};

struct Record {
    std::uint64_t seq = 0;
    bool checkpoint = false;
    std::uint64_t prev_offset = 0;  // a delta's previous record
    std::uint32_t prev_length = 0;
    std::optional<Json> top;
    std::vector<Op> ops;  // a checkpoint's entries as puts, in order
};

// Decodes the JSON text of the record whose frame lies at `record_offset`: members of its kind
// in order and of their types, chunk references inside the frames before it, sizes that agree
// with the chunks, no key twice in a checkpoint. Throws Damage.
Record decode_record(std::string_view text, std::uint64_t record_offset);

// The value an entry's size counts in the blob: its integer size, else 0.
std::uint64_t blob_size(const Json& entry_value);

}  // namespace reader2
