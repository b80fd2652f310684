#pragma once
// Which stored keys can come back out of a vault, and under which file name. Extraction, the
// index audit and adding a file all ask here, so that the audit passes exactly the entries that
// extraction writes and a key that could never be extracted is never stored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dolbrix {

// The longest file name, in bytes, that the file systems we write to accept.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// The vault path for `path`: every backslash becomes "/", every leading and trailing "/" goes,
// and a non-empty rest gets one "/" in front. Inner runs of "/", "." and ".." stay as they are.
std::string normalize_vault_path(std::string_view path);

// The name under which extracting `key` writes into the chosen folder: the text after its last
// "/" (the whole key when it has none). The window and dolbrix-cli name the destination so.
std::string extraction_file_name(std::string_view key);

// Why a file of this name cannot be created as one entry of a folder, or none when it can: the
// name is empty, "." or "..", holds a NUL, or is longer than MAX_FILE_NAME_BYTES.
std::optional<std::string> file_name_problem(std::string_view name);

// Why the stored key `key` cannot be extracted, or none when it can. Extraction looks up the
// normalized form of the path it is given, so a key that is not normalized is never what it
// writes; otherwise the key's file name must be one that can be created.
std::optional<std::string> extraction_problem(std::string_view key);

// Whether UTF-8 text holds a control character: U+0000 to U+001F, or U+007F to U+009F.
bool has_control_character(std::string_view utf8);

}  // namespace dolbrix
