#pragma once
// Which single names a file can be created under in a folder of the file systems we write to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dolbrix {

// The longest file name, in bytes, that the file systems we write to accept.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// Why a file of this name cannot be created as one entry of a folder, or none when it can: the
// name is empty, "." or "..", holds a NUL, or is longer than MAX_FILE_NAME_BYTES.
std::optional<std::string> file_name_problem(std::string_view name);

}  // namespace dolbrix
