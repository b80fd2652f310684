#include "core/io/file_read.h"

#include "core/io/fd_io.h"
#include "core/io/unique_fd.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix::io {
namespace {

std::string os_text(int error) {
    return std::system_category().message(error);
}

}  // namespace

bool has_nul(const std::filesystem::path& path) noexcept {
    return path.native().find('\0') != std::string::npos;
}

SecureBytes read_whole_file(const std::filesystem::path& path) {
    if (has_nul(path)) {
        throw std::runtime_error("path holds a NUL character: " + path.string());
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw std::runtime_error("cannot open " + path.string() + ": " + os_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + os_text(errno));
    }
    // One byte more than the size known now, so that the end shows without a second buffer;
    // a file that grows meanwhile is read on to its end.
    SecureBytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            data.resize(data.size() * 2);
        }
        const std::size_t room = data.size() - got;
        const ssize_t n = read_full(fd.get(), data.data() + got, room);
        if (n < 0) {
            throw std::runtime_error("cannot read " + path.string() + ": " + os_text(errno));
        }
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) {
            break;
        }
    }
    data.resize(got);
    return data;
}

}  // namespace dolbrix::io
