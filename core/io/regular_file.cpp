#include "core/io/regular_file.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>

#include "core/error.h"

namespace dolbrix::io {

UniqueFd open_regular_file(const std::filesystem::path& path, struct stat& info) {
    // O_NONBLOCK: a FIFO put at the path cannot hold the open up; only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == ENXIO) {
        throw std::runtime_error("cannot read " + path.string() + ": not a regular file");
    }
    if (!fd) {
        const int error = errno;
        throw SystemCallError("cannot open " + path.string() + ": " + system_text(error), error);
    }
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        throw SystemCallError("cannot read " + path.string() + ": " + system_text(error), error);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("cannot read " + path.string() + ": not a regular file");
    }
    return fd;
}

}  // namespace dolbrix::io
