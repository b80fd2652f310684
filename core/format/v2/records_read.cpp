// Reading index records back, with every check a hostile record needs.

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"
#include "core/format/v2/frame.h"
#include "core/format/v2/records.h"

namespace dolbrix::v2 {
namespace {

using Members = IndexJson::object_t;

std::string_view view_of(const SecureString& text) noexcept {
    return {text.data(), text.size()};
}

// Being `[[noreturn]]`, it lets callers go on as if the check had passed, and lets `parse` end in
// a catch block without a return value.
[[noreturn]] void damaged(const std::string& why) {
    throw RecordError(why);
}

std::string quoted(std::string_view name) {
    std::string text(1, '"');
    text.append(name);
    text.push_back('"');
    return text;
}

// Walks the members of the record's object, each expected by name and in order.
class MemberWalk {
  public:
    // Keeps a reference, so the JSON object must outlive the walk.
    explicit MemberWalk(Members& members) : members_(members) {}

    bool next_is(std::string_view name) const {
        return at_ < members_.size() && view_of(item(at_).first) == name;
    }

    // The cursor moves only on a match, so order is enforced along with presence: an object that
    // begins with "kind" fails as member 1 not being "seq". The reference returned points into the
    // object, and the caller may move the value out.
    IndexJson& take(std::string_view name) {
        if (at_ >= members_.size()) {
            damaged("no member " + quoted(name));
        }
        if (!next_is(name)) {
            damaged("member " + std::to_string(at_ + 1) + " is not " + quoted(name));
        }
        return item(at_++).second;
    }

    // Must be called after the last `take`, as `take` alone would let extra members at the end
    // pass unseen.
    void finish() const {
        if (at_ < members_.size()) {
            damaged("member " + std::to_string(at_ + 1) + " is not expected");
        }
    }

  private:
    Members::value_type& item(std::size_t i) const {
        return *(members_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Members& members_;
    std::size_t at_ = 0;
};

// Refuses negative numbers, and also fractions such as 1.0, rather than converting them.
std::uint64_t unsigned_of(const IndexJson& value, const char* what) {
    if (!value.is_number_unsigned()) {
        damaged(std::string(what) + " is not an unsigned integer");
    }
    return value.get<std::uint64_t>();
}

// "files" may be absent or null, since the entries travel in the record's own list and not inside
// "top".
IndexJson checked_top(IndexJson&& top) {
    if (!top.is_object()) {
        damaged("\"top\" is not an object");
    }
    const auto files = top.find("files");
    if (files != top.end() && !files->is_null()) {
        damaged("\"top\" holds the entries");
    }
    return std::move(top);
}

// Gives -1 for anything else, upper-case letters included, so each reference has a single accepted
// spelling.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads and checks one file's chunk references; `where` names the file in messages.
class ChunkReader {
  public:
    ChunkReader(std::uint64_t before, const std::string& where) : before_(before), where_(where) {}

    std::vector<ChunkRef> read(const IndexJson& value) {
        if (!value.is_string()) {
            damaged(where_ + ": chunks are not a string");
        }
        const auto& text = value.get_ref<const IndexJson::string_t&>();
        // A reference is 16 bytes, thus 32 hex digits: a text of 64 characters gives two
        // references, one of 63 is refused. An empty string passes and gives no chunks.
        if (text.size() % (2 * CHUNK_REF_SIZE) != 0) {
            damaged(where_ + ": chunks are not whole references");
        }
        std::vector<ChunkRef> chunks(text.size() / (2 * CHUNK_REF_SIZE));
        std::size_t pos = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            ChunkRef& chunk = chunks[i];
            // `field` moves `pos` on, so these three reads must stay in the order the digits were
            // written: 16, 8 and 8. Eight hex digits fill 32 bits at most, so the casts below lose
            // nothing.
            chunk.at = field(text, pos, 16);
            chunk.sealed = static_cast<std::uint32_t>(field(text, pos, 8));
            chunk.plain = static_cast<std::uint32_t>(field(text, pos, 8));
            check(chunk, i);
        }
        return chunks;
    }

  private:
    std::uint64_t field(const IndexJson::string_t& text, std::size_t& pos, int digits) const {
        std::uint64_t value = 0;
        for (int k = 0; k < digits; ++k) {
            const int digit = hex_digit(text[pos++]);
            if (digit < 0) {
                damaged(where_ + ": chunks are not lower-case hex");
            }
            // Most significant digit first: "1f" gives 1, then 16 + 15 = 31. Sixteen digits fill
            // the 64 bits exactly, so no digit is shifted out.
            value = (value << 4) | static_cast<std::uint64_t>(digit);
        }
        return value;
    }

    // The bounds on `sealed` come before its use in the frame's size, and `at` is compared with
    // `before_` before being subtracted from it, since the unsigned difference would otherwise
    // wrap to a huge value and pass.
    void check(const ChunkRef& chunk, std::size_t i) const {
        const std::string which = where_ + ": chunk " + std::to_string(i + 1);
        if (chunk.plain == 0 || chunk.plain > CHUNK_PLAIN_MAX) {
            damaged(which + " holds " + std::to_string(chunk.plain) + " bytes");
        }
        if (chunk.sealed == 0 || chunk.sealed > CHUNK_SEALED_MAX) {
            damaged(which + " is sealed in " + std::to_string(chunk.sealed) + " bytes");
        }
        // The whole frame lies between the header and the record that names it.
        if (chunk.at < HEADER_SIZE || chunk.at >= before_ ||
            before_ - chunk.at < frame_size(FrameKind::chunk, chunk.sealed)) {
            damaged(which + " lies outside the frames before the record");
        }
    }

    std::uint64_t before_;
    // Held by reference, so the string must live as long as the reader; `read_file` uses the
    // reader within a single expression.
    const std::string& where_;
};

// The `size` an entry's chunks must add up to; none when it has no integer size (and so no
// chunks).
std::optional<std::uint64_t> size_of(const IndexJson& entry, const std::string& where) {
    // Packed as it was read: its size is an integer of 0 or more by the packing's own rule.
    if (codec::is_packed_entry(entry)) {
        return codec::read_packed(entry).size;
    }
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_integer()) {
        return std::nullopt;
    }
    // The value is known to be an integer here, and the parser keeps those of 0 or more as
    // unsigned, so what is left is below zero.
    if (!size->is_number_unsigned()) {
        damaged(where + ": size is negative");
    }
    return size->get<std::uint64_t>();
}

// Takes the entry apart from `file`, whose own `entry` is not filled yet when `read_file` calls
// this. A file of size 0 has no chunks, as the sum then stays 0; chunks of 1048576 and 10 bytes
// need a size of 1048586.
void check_sizes(const FileRecord& file, const IndexJson& entry, const std::string& where) {
    const std::optional<std::uint64_t> size = size_of(entry, where);
    std::uint64_t sum = 0;
    for (const ChunkRef& chunk : file.chunks) {
        // Tested before adding, because a wrapped sum could equal a small `size` by chance.
        if (sum > std::numeric_limits<std::uint64_t>::max() - chunk.plain) {
            damaged(where + ": chunks add up beyond 64 bits");
        }
        sum += chunk.plain;
    }
    if (!size) {
        if (!file.chunks.empty()) {
            damaged(where + ": chunks without an integer size");
        }
    } else if (sum != *size) {
        damaged(where + ": chunks hold " + std::to_string(sum) + " bytes, its size is " +
                std::to_string(*size));
    }
}

// One element of "files" or "ops": [key, entry, chunks], or [key] where `removes` allows it.
FileRecord read_file(IndexJson& item, std::uint64_t before, const std::string& where, bool removes,
                     bool& is_remove) {
    // Anything but an array counts as 0 elements and so fails the test below, before it is
    // accessed as an array.
    const std::size_t count = item.is_array() ? item.size() : 0;
    is_remove = removes && count == 1;
    if (count != 3 && !is_remove) {
        damaged(where + (removes ? " is not [key, entry, chunks] or [key]"
                                 : " is not [key, entry, chunks]"));
    }
    auto& parts = item.get_ref<IndexJson::array_t&>();
    if (!parts[0].is_string()) {
        damaged(where + ": its key is not a string");
    }
    FileRecord file;
    file.key = std::move(parts[0].get_ref<IndexJson::string_t&>());
    if (is_remove) {
        return file;
    }
    // The order matters: the sizes are checked against `parts[1]` while it still holds the entry,
    // which is then moved out and packed.
    file.chunks = ChunkReader(before, where).read(parts[2]);
    check_sizes(file, parts[1], where);
    file.entry = std::move(parts[1]);
    // Held as an opened vault's index holds it, so that states compare alike.
    codec::pack_entry(file.entry);
    return file;
}

// `removes` gains one flag per element for a delta and stays empty for a checkpoint, which keeps
// it in step with the returned records as `ChainState::apply` asserts.
FileRecords read_files(IndexJson& list, const char* name, std::uint64_t before, bool delta,
                       std::vector<bool>& removes) {
    if (!list.is_array()) {
        damaged(quoted(name) + " is not an array");
    }
    auto& items = list.get_ref<IndexJson::array_t&>();
    FileRecords files;
    files.reserve(items.size());
    const char* what = delta ? "op " : "file ";
    for (std::size_t i = 0; i < items.size(); ++i) {
        bool is_remove = false;
        files.push_back(
            read_file(items[i], before, what + std::to_string(i + 1), delta, is_remove));
        if (delta) {
            removes.push_back(is_remove);
        }
    }
    return files;
}

// Looks each key up before adding it, as the table's `add` expects a name it does not hold. Only
// checkpoints come through here: a delta may name a key twice, its ops being replayed in order.
void check_keys_once(const FileRecords& files) {
    NameTable seen(files.size());
    const auto key_at = [&](std::size_t i) { return view_of(files[i].key); };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (seen.find(key_at(i), key_at) != NameTable::npos) {
            damaged("file " + std::to_string(i + 1) + ": its key is there before");
        }
        seen.add(key_at(i), i);
    }
}

// Turns encoding and JSON errors into RecordError, so a caller of `decode_record` meets one error
// type for a damaged text. Repeated member names are collected while parsing and refused
// afterwards.
IndexJson parse(ByteView text) {
    std::vector<codec::RepeatedMember> repeated;
    try {
        codec::check_utf8(text);
        IndexJson json = codec::parse_json(text, &repeated, codec::MAX_INDEX_MEMORY,
                                           codec::Entries::packed_in_records);
        if (!repeated.empty()) {
            damaged("a member is repeated");
        }
        return json;
    } catch (const Utf8Error& e) {
        damaged(e.what());
    } catch (const JsonError& e) {
        damaged(e.what());
    }
}

}  // namespace

// `members` refers into `json`, and the values are moved out of it as the walk goes. `before` is
// the record's own offset, the upper bound for every frame it names.
Record decode_record(ByteView text, std::uint64_t before) {
    IndexJson json = parse(text);
    if (!json.is_object()) {
        damaged("not a JSON object");
    }
    MemberWalk members(json.get_ref<Members&>());
    Record record;
    record.seq = unsigned_of(members.take("seq"), "\"seq\"");
    // A kind that is not a string equals neither literal and ends in the last branch.
    const IndexJson& kind = members.take("kind");
    if (kind == "checkpoint") {
        record.checkpoint = true;
        record.top = checked_top(std::move(members.take("top")));
        record.files = read_files(members.take("files"), "files", before, false, record.removes);
        check_keys_once(record.files);
    } else if (kind == "delta") {
        IndexJson& prev = members.take("prev");
        if (!prev.is_array() || prev.size() != 2) {
            damaged("\"prev\" is not [offset, length]");
        }
        // The test that follows settles `prev < before` before subtracting, so the difference
        // cannot wrap, and holds the length to 1 up to the 32-bit maximum before a frame size is
        // computed from it.
        record.prev = unsigned_of(prev[0], "\"prev\" offset");
        record.prev_length = unsigned_of(prev[1], "\"prev\" length");
        // The record before lies wholly before this one: a chain always runs toward the header.
        if (record.prev < HEADER_SIZE || record.prev >= before || record.prev_length == 0 ||
            record.prev_length > std::numeric_limits<std::uint32_t>::max() ||
            before - record.prev < frame_size(FrameKind::record, record.prev_length)) {
            damaged("\"prev\" does not lie before the record");
        }
        // Without this member `record.top` stays empty, which tells `ChainState::apply` to keep
        // the top object it has.
        if (members.next_is("top")) {
            record.top = checked_top(std::move(members.take("top")));
        }
        record.files = read_files(members.take("ops"), "ops", before, true, record.removes);
    } else {
        damaged("\"kind\" is neither \"checkpoint\" nor \"delta\"");
    }
    members.finish();
    return record;
}

}  // namespace dolbrix::v2
