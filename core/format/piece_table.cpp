/*
 * Writes the piece table into an index that is already serialized, and takes it out again once the
 * index is parsed. add_table splices the member's text in before the closing brace, so the index
 * is not serialized a second time. take_table removes the member, compares its nonce with the
 * caller's, and only then decodes the hex and the varints inside it. Both decoders refuse any form
 * the writer would not produce.
 */
#include "core/format/piece_table.h"

#include <cstring>
#include <string>

#include "core/crypto/crypto.h"

namespace dolbrix::pieces {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

void append(SecureBytes& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::memcpy(out.data() + at, text.data(), text.size());
}

void append_hex(SecureBytes& out, ByteView bytes) {
    for (const std::uint8_t b : bytes) {
        out.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kDigits[b & 15]));
    }
}

// Strict: lower-case digits in pairs only.
std::optional<SecureBytes> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    SecureBytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // A digit's position in kDigits is its value, so "ac" gives 10 and 12, joined to 0xAC.
        const std::size_t hi = kDigits.find(text[i]);
        const std::size_t lo = kDigits.find(text[i + 1]);
        if (hi == std::string_view::npos || lo == std::string_view::npos) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Shortest form only: no value has two encodings.
std::optional<std::vector<std::uint64_t>> decode_varints(ByteView bytes) {
    std::vector<std::uint64_t> out;
    std::uint64_t value = 0;
    int shift = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        // At shift 63 only bit 0 of the byte still fits in 64 bits; any higher payload bit would
        // be lost without notice.
        if (shift == 63 && (b & 0x7E) != 0) {
            return std::nullopt;
        }
        value |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) {
            // A last byte of zero after others adds nothing: 80 00 would be a second spelling of
            // 0, which is written as a lone 00.
            if (b == 0 && shift > 0) {
                return std::nullopt;
            }
            out.push_back(value);
            value = 0;
            shift = 0;
        } else if ((shift += 7) > 63) {
            return std::nullopt;
        }
    }
    // A shift left over means the last byte announced another one that never came.
    if (shift != 0) {
        return std::nullopt;
    }
    return out;
}

// The view points into `value`, which must outlive it.
std::string_view text_of(const IndexJson& value) {
    const auto& s = value.get_ref<const IndexJson::string_t&>();
    return {s.data(), s.size()};
}

// The member's text, `,"piece_table":{...}`, without the leading comma when `first`.
SecureBytes table_text(ByteView nonce, std::uint64_t blob_size,
                       const std::vector<std::uint64_t>& deflated, bool first) {
    SecureBytes varints;
    varints.reserve(deflated.size() * 3);
    for (std::uint64_t v : deflated) {
        // Low seven bits first, the top bit marking that more follow: 300 becomes AC 02. The cast
        // drops the bits above the eighth, which the shift keeps for the next round.
        while (v >= 0x80) {
            varints.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        varints.push_back(static_cast<std::uint8_t>(v));
    }
    SecureBytes out;
    // With a 12-byte nonce and a 20-digit size, the text around the varints comes to 93
    // characters, and each varint byte takes two hex digits.
    out.reserve(96 + 2 * varints.size());
    append(out, first ? "\"" : ",\"");
    append(out, TABLE_MEMBER);
    append(out, "\":{\"nonce\":\"");
    append_hex(out, nonce);
    append(out, "\",\"size\":");
    append(out, std::to_string(blob_size));
    append(out, ",\"deflated\":\"");
    append_hex(out, varints);
    append(out, "\"}");
    return out;
}

}  // namespace

void add_table(SecureBytes& head, ByteView nonce, std::uint64_t blob_size,
               const std::vector<std::uint64_t>& deflated) {
    // An index that is no JSON object (refused by every open of this program) has no room for
    // the member: its stream is read the ordinary way.
    if (head.size() < 6 || head[4] != '{' || head.back() != '}') {
        return;
    }
    // Only the empty object "{}" has its opening brace right before the closing one; a comma there
    // would make the JSON invalid.
    const bool first = head[head.size() - 2] == '{';
    const SecureBytes member = table_text(nonce, blob_size, deflated, first);
    head.insert(head.end() - 1, member.begin(), member.end());
    // The length counts the JSON text alone, without its own four bytes, and must follow the
    // insertion to include the new member.
    const Bytes len = pack_uint32(static_cast<std::int64_t>(head.size() - 4));
    std::copy(len.begin(), len.end(), head.begin());
}

Table take_table(IndexJson& metadata, ByteView nonce) {
    Table table;
    if (!metadata.is_object()) {
        return table;
    }
    const auto it = metadata.find(TABLE_MEMBER);
    if (it == metadata.end()) {
        return table;
    }
    // Moved out before the erase, which destroys the element `it` refers to.
    const IndexJson member = std::move(*it);
    metadata.erase(it);
    // The state is set ahead of the checks it covers, so each early return below reports the right
    // one.
    table.state = TableState::stale;
    if (!member.is_object() || !member.contains("nonce") || !member["nonce"].is_string()) {
        return table;  // not ours, or not of this write: nothing says it is
    }
    SecureBytes want;
    // The nonce is compared as the lower-case hex the writer produces, so the same nonce in upper
    // case counts as stale.
    append_hex(want, nonce);
    const std::string_view got = text_of(member["nonce"]);
    if (got != std::string_view(reinterpret_cast<const char*>(want.data()), want.size())) {
        return table;
    }
    table.state = TableState::malformed;
    if (member.size() != 3 || !member.contains("deflated") || !member["deflated"].is_string() ||
        !member.contains("size") || !member["size"].is_number_unsigned()) {
        return table;
    }
    auto bytes = decode_hex(text_of(member["deflated"]));
    if (!bytes) {
        return table;
    }
    auto sizes = decode_varints(*bytes);
    if (!sizes) {
        return table;
    }
    // Reached only when everything has decoded; in the other states the size stays 0 and the list
    // empty. Whether the number of lengths fits the blob's cuts is not checked here.
    table.state = TableState::valid;
    table.blob_size = member["size"].get<std::uint64_t>();
    table.deflated = std::move(*sizes);
    return table;
}

}  // namespace dolbrix::pieces
