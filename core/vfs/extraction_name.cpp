/*
 * Reduces a path to the one spelling used for lookup and judges whether a stored key can be
 * extracted. extraction_problem draws on the other functions here and gives the first objection it
 * meets.
 */
#include "core/vfs/extraction_name.h"

namespace dolbrix {

std::string normalize_vault_path(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    const std::size_t first = text.find_first_not_of('/');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of('/');
    // Only the ends are trimmed: "a//b\" becomes "/a//b".
    std::string normalized(1, '/');
    normalized.append(text, first, last - first + 1);
    return normalized;
}

std::string extraction_file_name(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

std::optional<std::string> extraction_problem(std::string_view key) {
    // The empty key passes this test, as it normalizes to itself; the file name test below refuses
    // it.
    if (normalize_vault_path(key) != key) {
        return "not a normalized vault path";
    }
    if (auto problem = file_name_problem(extraction_file_name(key))) {
        return problem;
    }
    // The file name test sees only the last component; this scans the folders too.
    if (has_control_character(key)) {
        return "it holds a control character";
    }
    return std::nullopt;
}

bool has_control_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise compare as below 0x20.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace dolbrix
