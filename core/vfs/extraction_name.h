#pragma once
// Which stored keys can come back out of a vault, and under which file name. Extraction, the
// index audit and adding a file all ask here, so that the audit passes exactly the entries that
// extraction writes and a key that could never be extracted is never stored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/io/file_name.h"

namespace dolbrix {

// The vault path for `path`: every backslash becomes "/", every leading and trailing "/" goes,
// and a non-empty rest gets one "/" in front. Inner runs of "/", "." and ".." stay as they are.
std::string normalize_vault_path(std::string_view path);

// The name under which extracting `key` writes into the chosen folder: the text after its last
// "/" (the whole key when it has none). The window and dolbrix-cli name the destination so.
std::string extraction_file_name(std::string_view key);

// Why the stored key `key` cannot be extracted, or none when it can. Extraction looks up the
// normalized form of the path it is given, so a key that is not normalized is never what it
// writes; otherwise the key's file name must be one that can be created, and no part of the key
// may hold a control character, which would reach the terminal or the file manager of whoever
// lists or extracts it. The one rule for names: adding refuses what this refuses.
std::optional<std::string> extraction_problem(std::string_view key);

// Whether UTF-8 text holds a control character: U+0000 to U+001F, or U+007F to U+009F.
bool has_control_character(std::string_view utf8);

}  // namespace dolbrix
