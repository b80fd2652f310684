#include "core/io/numbered_name.h"

#include <cassert>
#include <set>

#include "core/io/file_name.h"

namespace dolbrix {
namespace {

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first `bytes` bytes of `text`, or fewer so that no UTF-8 character is cut in two.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (bytes >= text.size()) {
        return text;
    }
    while (bytes > 0 && continuation_byte(text[bytes])) {
        --bytes;
    }
    return text.substr(0, bytes);
}

}  // namespace

std::string numbered_file_name(std::string_view name, unsigned number) {
    assert(!file_name_problem(name) && number >= 2);
    const std::string tag = " (" + std::to_string(number) + ")";
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    std::string_view stem = has_extension ? name.substr(0, dot) : name;
    std::string_view extension = has_extension ? name.substr(dot) : std::string_view();

    if (stem.size() + tag.size() + extension.size() > MAX_FILE_NAME_BYTES) {
        if (extension.size() + tag.size() < MAX_FILE_NAME_BYTES) {
            stem = utf8_prefix(stem, MAX_FILE_NAME_BYTES - tag.size() - extension.size());
        }
        if (stem.empty() || stem.size() + tag.size() + extension.size() > MAX_FILE_NAME_BYTES) {
            // An extension too long to keep: the name is cut as a whole instead.
            stem = utf8_prefix(name, MAX_FILE_NAME_BYTES - tag.size());
            extension = {};
        }
    }
    std::string numbered(stem);
    numbered += tag;
    numbered += extension;
    return numbered;
}

std::vector<std::string> distinct_file_names(const std::vector<std::string>& names,
                                             const std::function<bool(const std::string&)>& taken) {
    const std::set<std::string> given(names.begin(), names.end());
    std::set<std::string> handed_out;
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        std::string chosen = name;
        if (handed_out.count(name) != 0) {
            // The names given and the entries of one folder are finitely many, so the number
            // always reaches a free name.
            for (unsigned number = 2;; ++number) {
                chosen = numbered_file_name(name, number);
                if (handed_out.count(chosen) == 0 && given.count(chosen) == 0 && !taken(chosen)) {
                    break;
                }
            }
        }
        handed_out.insert(chosen);
        out.push_back(std::move(chosen));
    }
    return out;
}

}  // namespace dolbrix
