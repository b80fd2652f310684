#pragma once
// Reading a whole outside file, reading a whole open file at the size it has, and the one check
// every path handed to a C call needs.

#include <cstddef>
#include <filesystem>

#include "core/memory/secure_buffer.h"
#include "core/progress.h"

namespace dolbrix::io {

// The C calls stop at the first NUL, so such a path would name a different file.
bool has_nul(const std::filesystem::path& path) noexcept;

// The whole regular file, read through its descriptor until the end, each step's length told
// to `read`. Anything else (a FIFO, a device, a socket) is refused at once, never waited on.
// Throws std::runtime_error.
SecureBytes read_whole_file(const std::filesystem::path& path, const BytesDone& read = {});

// A whole open file, read into one buffer allocated once at the size the file was expected to
// have. When the file turned out shorter (`shrank`) or longer (`grew`), someone changed it while
// it was read: the bytes are then no consistent state of it and should be refused.
struct SizedRead {
    enum class Outcome { complete, shrank, grew, failed };
    Outcome outcome = Outcome::failed;
    SecureBytes bytes;  // what was read, never more than the expected size
    int error = 0;      // errno, for failed
};

// Reads `fd` from offset 0, without moving its position, into a buffer of `size` bytes. After
// the last of them, a probe of one byte tells whether the file goes on.
SizedRead read_at_size(int fd, std::size_t size);

// read_at_size at the size that fstat of `fd` gives now.
SizedRead read_at_current_size(int fd);

}  // namespace dolbrix::io
