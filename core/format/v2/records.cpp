#include "core/format/v2/records.h"

#include <cassert>
#include <charconv>
#include <string_view>

#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"

namespace dolbrix::v2 {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string_view view_of(const SecureString& text) noexcept {
    return {text.data(), text.size()};
}

// Whether the entry's `offset` must be rewritten to be written as 0: a record never says where
// a file's bytes lie in a blob, each reader works that out for its own.
bool offset_to_clear(const IndexJson& entry) {
    if (codec::is_packed_entry(entry)) {
        return codec::read_packed(entry).offset != 0;
    }
    if (!entry.is_object()) {
        return false;
    }
    const auto it = entry.find("offset");
    return it != entry.end() && !(it->is_number_integer() && *it == 0);
}

// A record's JSON text, written piece by piece: a checkpoint of many entries is never copied
// into one JSON value first.
class RecordText {
  public:
    void raw(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }

    void number(std::uint64_t value) {
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.insert(out_.end(), digits, end);
    }

    void value(const IndexJson& json) { codec::append_json(json, out_); }

    // A JSON string of the key, through the index's own writer (one holder, reused).
    void key(const SecureString& key) {
        name_.get_ref<IndexJson::string_t&>().assign(key);
        codec::append_json(name_, out_);
    }

    void entry(const IndexJson& entry) {
        if (!offset_to_clear(entry)) {
            value(entry);
            return;
        }
        IndexJson cleared = entry;
        codec::set_entry_offset(cleared, 0);
        value(cleared);
    }

    void chunks(const std::vector<ChunkRef>& chunks) {
        raw("\"");
        for (const ChunkRef& chunk : chunks) {
            hex(chunk.at, 16);
            hex(chunk.sealed, 8);
            hex(chunk.plain, 8);
        }
        raw("\"");
    }

    void file(const FileRecord& file) {
        raw("[");
        key(file.key);
        raw(",");
        entry(file.entry);
        raw(",");
        chunks(file.chunks);
        raw("]");
    }

    void top(const IndexJson& top) {
        assert(top.is_object());
        assert(!top.contains("files") || top["files"].is_null());
        raw("\"top\":");
        value(top);
    }

    SecureBytes take() { return std::move(out_); }

  private:
    void hex(std::uint64_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            out_.push_back(static_cast<std::uint8_t>(kHex[(value >> shift) & 0xF]));
        }
    }

    SecureBytes out_;
    IndexJson name_ = IndexJson::string_t();
};

// The same entry, whether either side is held packed or as the object it stands for.
bool same_entry(const IndexJson& a, const IndexJson& b) {
    const bool a_packed = codec::is_packed_entry(a);
    if (a_packed == codec::is_packed_entry(b)) {
        return a == b;
    }
    return a_packed ? codec::unpack_entry(a) == b : a == codec::unpack_entry(b);
}

}  // namespace

std::uint64_t FileRecord::plain_size() const noexcept {
    std::uint64_t size = 0;
    for (const ChunkRef& chunk : chunks) {
        size += chunk.plain;
    }
    return size;
}

StateLookup::StateLookup(const IndexState& state) : state_(state), at_(state.files.size()) {
    for (std::size_t i = 0; i < state.files.size(); ++i) {
        assert(!find(view_of(state.files[i].key)) && "an index state holds each key once");
        at_.add(view_of(state.files[i].key), i);
    }
}

std::optional<std::size_t> StateLookup::find(std::string_view key) const {
    const std::size_t pos =
        at_.find(key, [this](std::size_t i) { return view_of(state_.files[i].key); });
    if (pos == NameTable::npos) {
        return std::nullopt;
    }
    return pos;
}

SecureBytes encode_checkpoint(std::uint64_t seq, const IndexState& state) {
    RecordText text;
    text.raw("{\"seq\":");
    text.number(seq);
    text.raw(",\"kind\":\"checkpoint\",");
    text.top(state.top);
    text.raw(",\"files\":[");
    for (std::size_t i = 0; i < state.files.size(); ++i) {
        if (i > 0) {
            text.raw(",");
        }
        text.file(state.files[i]);
    }
    text.raw("]}");
    return text.take();
}

std::optional<SecureBytes> encode_delta(std::uint64_t seq, std::uint64_t prev,
                                        std::uint64_t prev_length, const IndexState& before,
                                        const IndexState& after) {
    // Ops run in order: removes leave the others where they stand, a put of a kept key replaces
    // it where it stands, and a put of a new key appends. So the keys kept must keep their order,
    // and every new key must come after all of them.
    const StateLookup was(before);
    std::vector<bool> kept(before.files.size());
    std::vector<std::size_t> puts;  // positions in `after`
    std::optional<std::size_t> last_kept;
    bool new_seen = false;
    for (std::size_t i = 0; i < after.files.size(); ++i) {
        const FileRecord& file = after.files[i];
        const auto old = was.find(view_of(file.key));
        if (!old) {
            new_seen = true;
            puts.push_back(i);
            continue;
        }
        if (new_seen || (last_kept && *old < *last_kept)) {
            return std::nullopt;
        }
        last_kept = old;
        kept[*old] = true;
        const FileRecord& earlier = before.files[*old];
        if (earlier.chunks != file.chunks || !same_entry(earlier.entry, file.entry)) {
            puts.push_back(i);
        }
    }

    RecordText text;
    text.raw("{\"seq\":");
    text.number(seq);
    text.raw(",\"kind\":\"delta\",\"prev\":[");
    text.number(prev);
    text.raw(",");
    text.number(prev_length);
    text.raw("],");
    if (before.top != after.top) {
        text.top(after.top);
        text.raw(",");
    }
    text.raw("\"ops\":[");
    bool first = true;
    const auto separate = [&] {
        if (!first) {
            text.raw(",");
        }
        first = false;
    };
    for (std::size_t i = 0; i < before.files.size(); ++i) {
        if (!kept[i]) {
            separate();
            text.raw("[");
            text.key(before.files[i].key);
            text.raw("]");
        }
    }
    for (const std::size_t i : puts) {
        separate();
        text.file(after.files[i]);
    }
    text.raw("]}");
    return text.take();
}

}  // namespace dolbrix::v2
