#pragma once
// The values of a new file entry: when it was stored and what kind of file it is.

#include <filesystem>
#include <string>

namespace dolbrix::vfs_detail {

// The local time now, as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

// The MIME type that the shared MIME database gives the file's name, by name only;
// "application/octet-stream" when it knows nothing better.
std::string guess_mime_type(const std::filesystem::path& path);

}  // namespace dolbrix::vfs_detail
