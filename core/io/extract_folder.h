#pragma once
// Opening the folder an extracted file goes to, so that no link swapped in on the way, before or
// while the folders are made, can steer the write elsewhere (see write_extracted_file).

#include <filesystem>
#include <functional>

#include "core/io/unique_fd.h"

namespace dolbrix::io {

// The folder `folder` opened: `within` as the caller named it, and every folder below it entered
// without following a link, made (mode 0700) where missing; with no `within`, the part of
// `folder` that exists as the caller named it and only the folders made here entered so.
// `folder` must be `within` followed by plain names (else "Unsafe extraction path: ").
// Throws std::runtime_error.
UniqueFd open_folder(const std::filesystem::path& folder, const std::filesystem::path& within);

// For tests: told each folder's path just before the write tries to enter it without following a
// link (once more after making it, when it was missing), so that a test can swap a link in at
// that very moment. Empty by default; the program never sets it.
void set_entering_folder_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace dolbrix::io
