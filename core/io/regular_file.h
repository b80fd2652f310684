#pragma once
// Opening an outside file to read it: only a regular file is opened, never waited on.

#include <filesystem>

#include <sys/stat.h>

#include "core/io/unique_fd.h"

namespace dolbrix::io {

// `path` opened for reading, with its fstat in `info`. A FIFO, a device or a socket put at the
// path is refused at once (std::runtime_error "cannot read PATH: not a regular file"); a failed
// open or fstat throws SystemCallError ("cannot open PATH: ..."). `path` holds no NUL.
UniqueFd open_regular_file(const std::filesystem::path& path, struct stat& info);

}  // namespace dolbrix::io
