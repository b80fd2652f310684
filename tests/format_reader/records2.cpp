/*
 * Turns the JSON text of one index record into a Record and throws Damage at the first broken
 * rule, so a caller gets either a checked record or none. decode_record parses the text, settles
 * the kind from the second member and matches the exact member list before it reads members by
 * position. Entries pass through decode_entry, which compares the summed plain lengths of their
 * chunks with the size. The record's own offset is handed down throughout, since chunks and a
 * previous record must lie wholly before it.
 */
#include "records2.h"

#include <unordered_set>

namespace reader2 {
namespace {

[[noreturn]] void damaged(const std::string& what) {
    throw Damage("damaged index record: " + what);
}

std::uint64_t u64_of(const Json& v, const char* what) {
    const auto n = v.as_u64();
    if (!n)
        damaged(std::string(what) + " is not an unsigned integer");
    return *n;
}

// A frame of `length` at `offset`, lying at or after the first frame and wholly before `limit`.
bool frame_before(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    if (offset < kFramesStart || offset > limit)
        return false;
    // Comparing with the room left avoids adding offset and length, which could wrap. With a limit
    // of 12400 and an offset of 12288 there are 112 bytes, so a length of 84 just fits.
    return length + kFrameOverhead <= limit - offset;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;  // upper case included: references are lower-case
}

// Callers pass at most 16 digits, so the shifts lose nothing; "00000bb8" gives 3000.
std::uint64_t hex_field(std::string_view s) {
    std::uint64_t v = 0;
    for (const char c : s) {
        const int d = hex_digit(c);
        if (d < 0)
            damaged("chunk references are not lower-case hex");
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

// A reference is 16 digits of offset, 8 of length and 8 of plain length. An empty string gives no
// references.
std::vector<ChunkRef> decode_chunks(const Json& v, std::uint64_t record_offset) {
    if (!v.is(Json::Type::string))
        damaged("chunk references are not a string");
    const std::string& s = v.text;
    if (s.size() % 32 != 0)
        damaged("chunk references are not whole 32-digit references");
    std::vector<ChunkRef> refs;
    for (std::size_t at = 0; at < s.size(); at += 32) {
        const std::string_view ref(s.data() + at, 32);
        ChunkRef c;
        c.offset = hex_field(ref.substr(0, 16));
        c.length = static_cast<std::uint32_t>(hex_field(ref.substr(16, 8)));
        c.plain = static_cast<std::uint32_t>(hex_field(ref.substr(24, 8)));
        // The upper bound is one over the plain limit because the length counts the encoding byte
        // too.
        if (c.length < 1 || c.length > kMaxChunkPlain + 1)
            damaged("a chunk's length is out of range");
        if (c.plain < 1 || c.plain > kMaxChunkPlain)
            damaged("a chunk's plain length is out of range");
        if (!frame_before(c.offset, c.length, record_offset))
            damaged("a chunk does not lie before its record");
        refs.push_back(c);
    }
    return refs;
}

// The flag tells a size of 0 from no integer size at all. An integer that does not fit 64 unsigned
// bits is damage rather than a missing size.
std::uint64_t integer_size(const Json& value, bool& has_integer_size) {
    has_integer_size = false;
    if (!value.is(Json::Type::object))
        return 0;
    const Json* size = value.find("size");
    if (!size || !size->is_integer_token())
        return 0;
    has_integer_size = true;
    const auto n = size->as_u64();
    if (!n)
        damaged("an entry's size is not a 64-bit unsigned integer");
    return *n;
}

Entry decode_entry(const Json& triple, std::uint64_t record_offset) {
    if (!triple.is(Json::Type::array) || triple.items.size() != 3 ||
        !triple.items[0].is(Json::Type::string))
        damaged("an entry is not [KEY,ENTRY,CHUNKS]");
    Entry e;
    e.key = triple.items[0].text;
    e.value = triple.items[1];
    e.chunks = decode_chunks(triple.items[2], record_offset);
    bool has_size = false;
    const std::uint64_t size = integer_size(e.value, has_size);
    if (!has_size) {
        // Without an integer size there is nothing to check the chunks against, so none may be
        // listed.
        if (!e.chunks.empty())
            damaged("an entry without an integer size has chunks");
        return e;
    }
    std::uint64_t sum = 0;
    for (const auto& c : e.chunks) {
        // An unsigned sum that wraps comes out smaller than before.
        if (sum + c.plain < sum)
            damaged("chunk lengths overflow");
        sum += c.plain;
    }
    if (sum != size)
        damaged("an entry's size does not match its chunks");
    return e;
}

// Compares count and order, which is what lets decode_record index members by number afterwards.
void check_member_names(const Json& record, const std::vector<std::string_view>& names) {
    if (record.members.size() != names.size())
        damaged("wrong members");
    for (std::size_t i = 0; i < names.size(); ++i)
        if (record.members[i].first != names[i])
            damaged("wrong members");
}

Json decode_top(const Json& top) {
    if (!top.is(Json::Type::object))
        damaged("top is not an object");
    const Json* files = top.find("files");
    if (!files || !files->is(Json::Type::null))
        damaged("top has no files member written as null");
    return top;
}

}  // namespace

Record decode_record(std::string_view text, std::uint64_t record_offset) {
    Json doc;
    try {
        // A parse error becomes Damage, so that callers have one failure type to handle.
        doc = parse_json(text);
    } catch (const JsonError& e) {
        damaged(e.what());
    }
    if (!doc.is(Json::Type::object) || doc.members.size() < 2)
        damaged("not a record object");
    const Json& kind = doc.members[1].second;
    if (doc.members[1].first != "kind" || !kind.is(Json::Type::string))
        damaged("no kind");
    Record r;
    r.checkpoint = kind.text == "checkpoint";
    if (r.checkpoint) {
        check_member_names(doc, {"seq", "kind", "top", "files"});
    } else if (kind.text == "delta") {
        // A delta's top is optional, and five members mean it is present, just before ops.
        if (doc.members.size() == 5)
            check_member_names(doc, {"seq", "kind", "prev", "top", "ops"});
        else
            check_member_names(doc, {"seq", "kind", "prev", "ops"});
    } else {
        damaged("unknown kind");
    }
    r.seq = u64_of(doc.members[0].second, "seq");

    if (r.checkpoint) {
        r.top = decode_top(doc.members[2].second);
        const Json& files = doc.members[3].second;
        if (!files.is(Json::Type::array))
            damaged("files is not an array");
        std::unordered_set<std::string> keys;
        for (const Json& triple : files.items) {
            Op op;
            op.entry = decode_entry(triple, record_offset);
            // Only a checkpoint is held to unique keys; a delta may put the same key again.
            if (!keys.insert(op.entry.key).second)
                damaged("a key twice in a checkpoint");
            r.ops.push_back(std::move(op));
        }
        return r;
    }

    const Json& prev = doc.members[2].second;
    if (!prev.is(Json::Type::array) || prev.items.size() != 2)
        damaged("prev is not [P,PL]");
    r.prev_offset = u64_of(prev.items[0], "prev offset");
    const std::uint64_t pl = u64_of(prev.items[1], "prev length");
    // The 32-bit test must come first: it keeps the sum in frame_before from wrapping and the cast
    // below exact.
    if (pl > UINT32_MAX || !frame_before(r.prev_offset, pl, record_offset))
        damaged("prev does not lie before the delta");
    r.prev_length = static_cast<std::uint32_t>(pl);
    if (doc.members.size() == 5)
        r.top = decode_top(doc.members[3].second);
    const Json& ops = doc.members.back().second;
    if (!ops.is(Json::Type::array))
        damaged("ops is not an array");
    for (const Json& item : ops.items) {
        Op op;
        // One element means a remove. Whether its key exists cannot be told from this record
        // alone.
        if (item.is(Json::Type::array) && item.items.size() == 1) {
            if (!item.items[0].is(Json::Type::string))
                damaged("a remove's key is not a string");
            op.remove = true;
            op.entry.key = item.items[0].text;
        } else {
            op.entry = decode_entry(item, record_offset);
        }
        r.ops.push_back(std::move(op));
    }
    return r;
}

// Still throws Damage for an integer size that does not fit.
std::uint64_t blob_size(const Json& entry_value) {
    bool has_size = false;
    return integer_size(entry_value, has_size);
}

}  // namespace reader2
