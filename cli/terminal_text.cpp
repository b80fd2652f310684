/*
 * Makes text printable on a terminal in one pass from left to right. ASCII bytes are settled one
 * at a time, by c_escape or append_octal where they need escaping; from 0x80 up, utf8_length
 * decides whether a whole character can be copied or bytes must be written in octal.
 */
#include "cli/terminal_text.h"

#include <cstdint>

namespace dolbrix::cli {
namespace {

// Writes three digits even for small values, so a digit that follows in the text cannot be taken
// for part of the escape. 0x1B gives 0, 3, 3: \033.
void append_octal(std::string& out, std::uint8_t byte) {
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

const char* c_escape(std::uint8_t byte) {
    switch (byte) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape.
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

// The length of the valid UTF-8 sequence that starts at text[i] (RFC 3629: no overlong form,
// no surrogate, nothing above U+10FFFF), or 0 when none starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // char may be signed, which would make bytes from 0x80 up negative in the comparisons below.
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const std::uint8_t lead = at(0);
    std::size_t length = 0;
    // The range allowed for the second byte; some lead bytes narrow it below. Later bytes may be
    // anything from 0x80 to 0xBF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one
        // would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // 0xF0 with less than 0x90 would be overlong, and 0xF4 with more than 0x8F would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t min = k == 1 ? low : 0x80;
        const std::uint8_t max = k == 1 ? high : 0xBF;
        if (at(k) < min || at(k) > max) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            if (const char* escape = c_escape(byte)) {
                out += escape;
            } else if (byte < 0x20 || byte == 0x7F) {
                append_octal(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8_length(text, i);
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // A bad byte is escaped alone and the next one is examined afresh: 0xE2 0x41 gives
            // \342A. A C1 control is a valid pair, so both bytes go: U+009B gives \302\233.
            const std::size_t count = c1 ? 2 : 1;
            for (std::size_t k = 0; k < count; ++k) {
                append_octal(out, static_cast<std::uint8_t>(text[i + k]));
            }
            i += count;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace dolbrix::cli
