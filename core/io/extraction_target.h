#pragma once
// Where an extracted file would land once every symbolic link on the way is followed.

#include <filesystem>
#include <string>

namespace dolbrix {

// Whether `extract_dir` / `file_path`, with links followed component by component (a missing
// tail kept as written), still lies inside `extract_dir` resolved the same way. A path holding
// a NUL, a link loop or any other failure to resolve answers false.
bool stays_inside_after_links(const std::string& file_path,
                              const std::filesystem::path& extract_dir);

}  // namespace dolbrix
