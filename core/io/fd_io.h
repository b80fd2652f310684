#pragma once
// Full reads and writes through a file descriptor: the kernel may move fewer bytes than asked, or
// be interrupted by a signal, and every caller in the program wants all the bytes moved (or, for
// a read, all up to the end).

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "core/memory/secure_buffer.h"

namespace dolbrix::io {

// Reads until `size` bytes are in `out` or the file ends, retrying interrupted calls. Returns the
// count read (less than `size` only at the end), or -1 with errno set.
ssize_t read_full(int fd, std::uint8_t* out, std::size_t size);

// The same at `offset`, without moving the descriptor's position.
ssize_t pread_full(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset);

// Writes `size` bytes through `write(done, n)`, which writes the `n` bytes that follow the first
// `done` the way ::write does. Goes on after short writes and interruptions, asking for at most
// `max_call` bytes at a time. Returns 0, or the errno of the failing call: EIO for one that
// writes nothing, as looping on would never end.
template <class Write>
int write_all_with(std::uint64_t size, std::size_t max_call, Write&& write) {
    std::uint64_t done = 0;
    while (done < size) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max_call, size - done));
        const ssize_t written = write(done, n);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        assert(static_cast<std::size_t>(written) <= n);
        done += static_cast<std::uint64_t>(written);
    }
    return 0;
}

// Writes all of `bytes` to `fd` with ::write, as write_all_with does.
int write_all(int fd, ByteView bytes);

}  // namespace dolbrix::io
