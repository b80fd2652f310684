/*
 * Turns index entries of one fixed shape into short byte strings and back. pack_entry checks an
 * entry's names, types and date forms, then write_packed lays out a flag byte, the MIME type's
 * number, offset and size as varints, and one or two dates; read_fields takes them back in the
 * same order for the reading functions. MIME texts sit in one mutex-guarded table shared by the
 * whole process. Its numbers depend on the order in which types were first met, so packed bytes
 * mean nothing to another process and must be unpacked before they are saved.
 */
#include "core/codec/packed_entry.h"

#include <cassert>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {
namespace {

// The first byte: these five high bits (no UTF-8 text starts so), then three flags.
constexpr std::uint8_t kMark = 0xF8;
constexpr std::uint8_t kOffsetSigned = 0x01;
constexpr std::uint8_t kSizeSigned = 0x02;
constexpr std::uint8_t kSameDates = 0x04;  // "modified" equals "created" and is not held again

// A date's fourteen digits, as one number below 10^14: six bytes.
constexpr std::size_t kDateBytes = 6;
constexpr std::size_t kDateLength = 19;
// The longest packed entry: the first byte, three numbers of at most ten bytes each, two dates.
constexpr std::size_t kMostBytes = 1 + 3 * 10 + 2 * kDateBytes;
// More distinct MIME types than any real index holds; past them an entry stays an object, so
// a hostile index cannot make the table outgrow it.
constexpr std::size_t kMostMimeTypes = 4096;

// pack_entry compares names position by position and unpack_entry writes them in this order, so a
// reordered entry is left unpacked rather than changed on its way back.
constexpr std::string_view kMembers[] = {"offset", "size", "created", "modified", "mime_type"};

// The MIME types packed so far, each once, for the life of the process. Shared by every index,
// opened on whichever thread.
class MimeTable {
  public:
    // The number of `type`, which is added when new; none once the table is full.
    std::optional<std::uint32_t> number_of(std::string_view type) {
        const std::lock_guard lock(mutex_);
        // The lookup and the insertion share one lock, so two threads that meet a new type
        // together cannot give it two numbers.
        if (const auto it = numbers_.find(type); it != numbers_.end()) {
            return it->second;
        }
        if (types_.size() >= kMostMimeTypes) {
            return std::nullopt;
        }
        // A deque never moves what it holds, so the views stay valid.
        const SecureString& kept = types_.emplace_back(type);
        const auto number = static_cast<std::uint32_t>(types_.size() - 1);
        // The key views the copy kept in types_, not the caller's text, which may go away when its
        // entry is packed.
        numbers_.emplace(std::string_view(kept.data(), kept.size()), number);
        return number;
    }

    std::string_view type(std::uint32_t number) {
        const std::lock_guard lock(mutex_);
        assert(number < types_.size());
        // The view returned outlives the lock because kept texts are neither changed nor removed.
        const SecureString& kept = types_[number];
        return {kept.data(), kept.size()};
    }

  private:
    std::mutex mutex_;
    std::deque<SecureString, SecureAllocator<SecureString>> types_;
    std::unordered_map<std::string_view, std::uint32_t> numbers_;
};

MimeTable& mime_table() {
    static MimeTable table;
    return table;
}

std::string_view view_of(const IndexJson::string_t& text) noexcept {
    return {text.data(), text.size()};
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The date's digits as one number, when `text` is exactly "DDDD-DD-DD DD:DD:DD".
std::optional<std::uint64_t> date_number(std::string_view text) noexcept {
    // Only the form is checked, not the calendar: "2024-13-45 99:99:99" passes, since what matters
    // is that the same text comes back. "2024-05-06 07:08:09" becomes 20240506070809, and 2^48 is
    // about 2.8 * 10^14, so fourteen digits fit in six bytes.
    static constexpr std::string_view kForm = "DDDD-DD-DD DD:DD:DD";
    if (text.size() != kDateLength) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < kDateLength; ++i) {
        if (kForm[i] != 'D') {
            if (text[i] != kForm[i]) {
                return std::nullopt;
            }
        } else if (is_digit(text[i])) {
            number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        } else {
            return std::nullopt;
        }
    }
    return number;
}

std::array<char, kDateLength> date_text(std::uint64_t number) noexcept {
    std::array<char, kDateLength> text{};
    static constexpr std::string_view kForm = "DDDD-DD-DD DD:DD:DD";
    // Filling from the back takes the lowest digit first and restores leading zeros: a number of 0
    // gives "0000-00-00 00:00:00".
    for (std::size_t i = kDateLength; i-- > 0;) {
        if (kForm[i] == 'D') {
            text[i] = static_cast<char>('0' + number % 10);
            number /= 10;
        } else {
            text[i] = kForm[i];
        }
    }
    return text;
}

// An integer member of 0 or more, and whether it is held signed.
struct Count {
    std::uint64_t value = 0;
    bool is_signed = false;
};

// The signed flag lets unpacking restore the same JSON number type. Negative integers, floats and
// values of other types give none, which leaves the entry an object.
std::optional<Count> count_of(const IndexJson& value) noexcept {
    if (value.type() == IndexJson::value_t::number_unsigned) {
        return Count{value.get<std::uint64_t>(), false};
    }
    if (value.type() == IndexJson::value_t::number_integer && value.get<std::int64_t>() >= 0) {
        return Count{static_cast<std::uint64_t>(value.get<std::int64_t>()), true};
    }
    return std::nullopt;
}

class Writer {
  public:
    void byte(std::uint8_t b) noexcept {
        assert(length_ < bytes_.size());
        bytes_[length_++] = static_cast<char>(b);
    }
    // Seven bits a byte, lowest first, the top bit meaning that more follow: 300 is written as
    // 0xAC 0x02. A 64-bit value takes at most ten bytes, the figure kMostBytes allows for.
    void varint(std::uint64_t value) noexcept {
        while (value >= 0x80) {
            byte(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        byte(static_cast<std::uint8_t>(value));
    }
    void date(std::uint64_t number) noexcept {
        for (std::size_t i = 0; i < kDateBytes; ++i) {
            byte(static_cast<std::uint8_t>(number >> (8 * i)));
        }
    }
    std::string_view text() const noexcept { return {bytes_.data(), length_}; }
    // The buffer held a copy of the entry's fields, so it is wiped rather than left on the stack.
    ~Writer() { secure_wipe(bytes_.data(), bytes_.size()); }

  private:
    std::array<char, kMostBytes> bytes_{};
    std::size_t length_ = 0;
};

// Expects bytes laid out by Writer and read back in the order they were written. Only the assert
// checks the end, so the caller must already know that the value is a packed entry.
class Reader {
  public:
    explicit Reader(std::string_view bytes) noexcept : bytes_(bytes) {}
    std::uint8_t byte() noexcept {
        assert(at_ < bytes_.size());
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::uint64_t varint() noexcept {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t b = byte();
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return value;
            }
        }
    }
    std::uint64_t date() noexcept {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < kDateBytes; ++i) {
            number |= static_cast<std::uint64_t>(byte()) << (8 * i);
        }
        return number;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

struct Fields {
    Count offset;
    Count size;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint32_t mime = 0;
};

// Here fields holds plain numbers and the bytes are built in a buffer apart, so into may be the
// very value the fields were read from. MIME number 3, offset 1000000, size 2048 and equal dates
// take 1 + 1 + 3 + 2 + 6 = 13 bytes.
void write_packed(const Fields& fields, IndexJson& into) {
    Writer out;
    const bool same = fields.created == fields.modified;
    out.byte(kMark | (fields.offset.is_signed ? kOffsetSigned : 0) |
             (fields.size.is_signed ? kSizeSigned : 0) | (same ? kSameDates : 0));
    out.varint(fields.mime);
    out.varint(fields.offset.value);
    out.varint(fields.size.value);
    out.date(fields.created);
    if (!same) {
        out.date(fields.modified);
    }
    // An entry already packed is rewritten in its own string; an object is replaced by a new
    // string value, which frees its members.
    if (into.is_string()) {
        // Within the string's room: no allocation when the new form is no longer.
        into.get_ref<IndexJson::string_t&>().assign(out.text().data(), out.text().size());
    } else {
        into = IndexJson::string_t(out.text().data(), out.text().size());
    }
}

// The sequence of reads must mirror write_packed exactly, as nothing in the bytes marks where a
// field starts. The second date is present only when kSameDates is clear.
Fields read_fields(const IndexJson& packed) {
    assert(is_packed_entry(packed));
    Reader in(view_of(packed.get_ref<const IndexJson::string_t&>()));
    const std::uint8_t flags = in.byte();
    Fields fields;
    fields.mime = static_cast<std::uint32_t>(in.varint());
    fields.offset = {in.varint(), (flags & kOffsetSigned) != 0};
    fields.size = {in.varint(), (flags & kSizeSigned) != 0};
    fields.created = in.date();
    fields.modified = (flags & kSameDates) != 0 ? fields.created : in.date();
    return fields;
}

// A value flagged as signed came from an int64 of 0 or more, so the cast back loses nothing.
IndexJson count_json(std::uint64_t value, bool is_signed) {
    return is_signed ? IndexJson(static_cast<std::int64_t>(value)) : IndexJson(value);
}

IndexJson date_json(const std::array<char, kDateLength>& text) {
    return IndexJson(IndexJson::string_t(text.data(), text.size()));
}

}  // namespace

bool is_packed_entry(const IndexJson& value) noexcept {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const IndexJson::string_t&>();
    // The mask ignores the three flag bits, so first bytes from 0xF8 to 0xFF all count. The empty
    // test has to precede front().
    return !text.empty() && (static_cast<std::uint8_t>(text.front()) & kMark) == kMark;
}

// Each check comes before the single write at the end, so an entry that is refused keeps its
// value.
bool pack_entry(IndexJson& entry) {
    if (!entry.is_object() || entry.size() != std::size(kMembers)) {
        return false;
    }
    const auto& members = entry.get_ref<const IndexJson::object_t&>();
    const auto member = [&](std::size_t i) -> const auto& {
        return *(members.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        if (view_of(member(i).first) != kMembers[i]) {
            return false;
        }
    }
    const auto offset = count_of(member(0).second);
    const auto size = count_of(member(1).second);
    const auto text = [&](std::size_t i) -> std::optional<std::string_view> {
        const IndexJson& value = member(i).second;
        if (!value.is_string()) {
            return std::nullopt;
        }
        return view_of(value.get_ref<const IndexJson::string_t&>());
    };
    const auto created_text = text(2);
    const auto modified_text = text(3);
    const auto mime_text = text(4);
    if (!offset || !size || !created_text || !modified_text || !mime_text) {
        return false;
    }
    const auto created = date_number(*created_text);
    const auto modified = date_number(*modified_text);
    if (!created || !modified) {
        return false;
    }
    // Asked for last because it may add to the table: an entry refused for its dates must not use
    // up one of the limited places.
    const auto mime = mime_table().number_of(*mime_text);
    if (!mime) {
        return false;
    }
    write_packed({*offset, *size, *created, *modified, *mime}, entry);
    return true;
}

PackedEntry read_packed(const IndexJson& packed) {
    const Fields fields = read_fields(packed);
    PackedEntry entry;
    entry.offset = fields.offset.value;
    entry.offset_signed = fields.offset.is_signed;
    entry.size = fields.size.value;
    entry.size_signed = fields.size.is_signed;
    entry.created = date_text(fields.created);
    entry.modified = date_text(fields.modified);
    entry.mime_type = mime_table().type(fields.mime);
    return entry;
}

PackedCounts read_packed_counts(const IndexJson& packed) {
    // The dates are decoded as numbers here, but no date text is formed and the lock of the MIME
    // table is not taken.
    const Fields fields = read_fields(packed);
    return PackedCounts{fields.offset.value, fields.size.value};
}

IndexJson unpack_entry(const IndexJson& entry) {
    if (!is_packed_entry(entry)) {
        return entry;
    }
    const PackedEntry fields = read_packed(entry);
    IndexJson object = IndexJson::object();
    auto& members = object.get_ref<IndexJson::object_t&>();
    members.reserve(std::size(kMembers));
    const auto add = [&](std::string_view name, IndexJson value) {
        // Appending straight to the member vector skips the search for an existing name; the names
        // in kMembers are distinct, so none can be repeated.
        members.emplace_back(IndexJson::string_t(name.data(), name.size()), std::move(value));
    };
    add(kMembers[0], count_json(fields.offset, fields.offset_signed));
    add(kMembers[1], count_json(fields.size, fields.size_signed));
    add(kMembers[2], date_json(fields.created));
    add(kMembers[3], date_json(fields.modified));
    add(kMembers[4],
        IndexJson(IndexJson::string_t(fields.mime_type.data(), fields.mime_type.size())));
    return object;
}

void set_entry_offset(IndexJson& entry, std::uint64_t offset) {
    if (!is_packed_entry(entry)) {
        // On a null value this creates an object with the one member; on a value that is neither
        // null nor an object the JSON library throws.
        entry["offset"] = offset;
        return;
    }
    Fields fields = read_fields(entry);
    // The signed flag is dropped because assigning an unsigned integer to an object's member would
    // change its type in the same way.
    fields.offset = {offset, false};
    write_packed(fields, entry);
}

}  // namespace dolbrix::codec
