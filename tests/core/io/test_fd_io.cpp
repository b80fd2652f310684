// Full reads through a descriptor: short reads from a pipe, the end of a file, reads at offsets.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/io/fd_io.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

// A pipe hands out only what has been written so far: read_full must keep reading until it has
// all it asked for, across many short reads.
TEST(FdIo, ReadFullGathersShortReadsUntilTheCountOrTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([w = fds[1]] {
        for (int i = 0; i < 100; ++i) {
            const std::uint8_t b[3] = {static_cast<std::uint8_t>(i), 1, 2};
            ASSERT_EQ(::write(w, b, sizeof b), 3);
        }
        ::close(w);
    });
    std::vector<std::uint8_t> first(250), rest(100, 0xEE);
    EXPECT_EQ(io::read_full(fds[0], first.data(), first.size()), 250);
    // 50 bytes are left: a larger request gives those and stops at the end.
    EXPECT_EQ(io::read_full(fds[0], rest.data(), rest.size()), 50);
    writer.join();
    EXPECT_EQ(first[3], 1);
    EXPECT_EQ(first[4], 1);
    EXPECT_EQ(rest[49], 2);
    EXPECT_EQ(rest[50], 0xEE);
    EXPECT_EQ(io::read_full(fds[0], rest.data(), rest.size()), 0);
    ::close(fds[0]);
}

TEST(FdIo, PreadFullReadsAtTheOffsetToTheEndAndReportsFailures) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "f").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        ssize_t count;
        std::string bytes;
    };
    const Case cases[] = {{0, 4, 4, "0123"}, {6, 10, 4, "6789"}, {10, 3, 0, ""}, {50, 3, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string out(c.size, '\0');
        ASSERT_EQ(io::pread_full(fd, reinterpret_cast<std::uint8_t*>(out.data()), c.size, c.offset),
                  c.count);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(c.count)), c.bytes);
    }
    ::close(fd);
    std::uint8_t b[1];
    errno = 0;
    EXPECT_EQ(io::pread_full(fd, b, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(io::read_full(fd, b, 1), -1);
}

}  // namespace
}  // namespace dolbrix
