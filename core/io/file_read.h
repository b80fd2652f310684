#pragma once
// Reading a whole outside file, and the one check every path handed to a C call needs.

#include <filesystem>

#include "core/memory/secure_buffer.h"

namespace dolbrix::io {

// The C calls stop at the first NUL, so such a path would name a different file.
bool has_nul(const std::filesystem::path& path) noexcept;

// The whole file, read through its descriptor until the end. Throws std::runtime_error.
SecureBytes read_whole_file(const std::filesystem::path& path);

}  // namespace dolbrix::io
