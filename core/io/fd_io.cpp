/*
 * Repeats read, pread and write after short counts and signals until the bytes are moved or a read
 * meets the end; both reads share one loop, writes use write_all_with.
 */
#include "core/io/fd_io.h"

#include "core/call_size.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <unistd.h>

namespace dolbrix::io {
namespace {

template <class Call>
ssize_t full(std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = call(done, std::min(MAX_CALL_BYTES, size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The count so far is dropped, though read_full may already have moved the
            // descriptor's position.
            return -1;
        }
        if (n == 0) {
            // End of file: the caller gets a short count, not an error.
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
        // With 100 bytes read from offset 50, the next call starts at 150.
        return ::pread(fd, out + done, n, static_cast<off_t>(offset + done));
    });
}

int write_all(int fd, ByteView bytes) {
    return write_all_with(bytes.size(), MAX_CALL_BYTES, [&](std::uint64_t done, std::size_t n) {
        return ::write(fd, bytes.data() + done, n);
    });
}

}  // namespace dolbrix::io
