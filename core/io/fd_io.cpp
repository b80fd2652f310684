#include "core/io/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

namespace dolbrix::io {
namespace {

// One call never asks for more than the kernel hands out at once anyway, and the count always
// fits the signed result.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;

template <class Call>
ssize_t full(std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(done, std::min(kMaxCall, size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(std::min<std::size_t>(done, std::numeric_limits<ssize_t>::max()));
}

}  // namespace

ssize_t read_full(int fd, std::uint8_t* out, std::size_t size) {
    return full(size, [&](std::size_t done, std::size_t n) { return ::read(fd, out + done, n); });
}

ssize_t pread_full(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    return full(size, [&](std::size_t done, std::size_t n) {
        return ::pread(fd, out + done, n, static_cast<off_t>(offset + done));
    });
}

int write_all(int fd, ByteView bytes) {
    return write_all_with(bytes.size(), kMaxCall, [&](std::uint64_t done, std::size_t n) {
        return ::write(fd, bytes.data() + done, n);
    });
}

}  // namespace dolbrix::io
