#include "core/io/file_read.h"

#include "core/error.h"
#include "core/io/fd_io.h"
#include "core/io/regular_file.h"
#include "core/io/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix::io {
namespace {

constexpr std::size_t kReadStep = std::size_t{8} << 20;

std::string os_text(int error) {
    return std::system_category().message(error);
}

}  // namespace

bool has_nul(const std::filesystem::path& path) noexcept {
    return path.native().find('\0') != std::string::npos;
}

SecureBytes read_whole_file(const std::filesystem::path& path, const BytesDone& read) {
    if (has_nul(path)) {
        throw std::runtime_error("path holds a NUL character: " + path.string());
    }
    struct stat info {};
    const UniqueFd fd = open_regular_file(path, info);
    // One byte more than the size known now, so that the end shows without a second buffer;
    // a file that grows meanwhile is read on to its end.
    SecureBytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            data.resize(data.size() * 2);
        }
        // In steps when someone follows the progress; a large file is read at once otherwise.
        const std::size_t room = data.size() - got;
        const std::size_t ask = read ? std::min(room, kReadStep) : room;
        const ssize_t n = read_full(fd.get(), data.data() + got, ask);
        if (n < 0) {
            const int error = errno;
            throw SystemCallError("cannot read " + path.string() + ": " + os_text(error), error);
        }
        got += static_cast<std::size_t>(n);
        if (read && n > 0) {
            read(static_cast<std::size_t>(n));
        }
        if (static_cast<std::size_t>(n) < ask) {
            break;
        }
    }
    data.resize(got);
    return data;
}

SizedRead read_at_size(int fd, std::size_t size) {
    SizedRead result;
    result.bytes.resize(size);
    const ssize_t n = pread_full(fd, result.bytes.data(), size, 0);
    if (n < 0) {
        result.error = errno;
        result.bytes.clear();
        return result;
    }
    if (static_cast<std::size_t>(n) < size) {
        // Shrinking the length keeps the block: nothing is copied.
        result.bytes.resize(static_cast<std::size_t>(n));
        result.outcome = SizedRead::Outcome::shrank;
        return result;
    }
    std::uint8_t probe = 0;
    // Probed into a byte of its own, so the buffer keeps its length: with size 100, a file of 101
    // bytes gives grew and one of 100 gives complete.
    const ssize_t more = pread_full(fd, &probe, 1, size);
    if (more < 0) {
        result.error = errno;
        result.bytes.clear();
        return result;
    }
    result.outcome = more > 0 ? SizedRead::Outcome::grew : SizedRead::Outcome::complete;
    return result;
}

SizedRead read_at_current_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        SizedRead failed;
        failed.error = errno;
        return failed;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Where size_t has 32 bits, the cast below would turn 4 GiB plus 10 bytes into 10, so such a
    // file is refused first.
    if (size > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();
    }
    return read_at_size(fd, static_cast<std::size_t>(size));
}

}  // namespace dolbrix::io
