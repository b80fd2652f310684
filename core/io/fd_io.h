#pragma once
// Full reads through a file descriptor: the kernel may hand out fewer bytes than asked, or be
// interrupted by a signal, and every reader of the program wants all the bytes up to the end.

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace dolbrix::io {

// Reads until `size` bytes are in `out` or the file ends, retrying interrupted calls. Returns the
// count read (less than `size` only at the end), or -1 with errno set.
ssize_t read_full(int fd, std::uint8_t* out, std::size_t size);

// The same at `offset`, without moving the descriptor's position.
ssize_t pread_full(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset);

}  // namespace dolbrix::io
