// Full reads and writes through a descriptor: short reads from a pipe, the end of a file, reads
// at offsets, writes that the kernel takes in parts, interrupts or refuses, and the owner that
// closes a descriptor.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/io/fd_io.h"
#include "core/io/unique_fd.h"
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

// Each scripted answer of the write call: a count it takes (at most what is asked), or -1 with
// an errno.
struct Answer {
    ssize_t result;
    int error = 0;
};

struct WriteCase {
    const char* name;
    std::uint64_t size;
    std::size_t max_call;
    std::vector<Answer> answers;
    int expected;                                              // what write_all_with returns
    std::vector<std::pair<std::uint64_t, std::size_t>> calls;  // (done, asked) of each call
};

TEST(FdIo, WriteAllGoesOnAfterShortAndInterruptedWritesAndStopsOnFailure) {
    const WriteCase cases[] = {
        {"nothing to write", 0, 8, {}, 0, {}},
        {"in one call", 5, 8, {{5}}, 0, {{0, 5}}},
        {"capped per call", 20, 8, {{8}, {8}, {4}}, 0, {{0, 8}, {8, 8}, {16, 4}}},
        {"short writes", 10, 8, {{3}, {6}, {1}}, 0, {{0, 8}, {3, 7}, {9, 1}}},
        {"interrupted", 4, 8, {{-1, EINTR}, {-1, EINTR}, {4}}, 0, {{0, 4}, {0, 4}, {0, 4}}},
        {"failure part way", 10, 8, {{2}, {-1, ENOSPC}}, ENOSPC, {{0, 8}, {2, 8}}},
        {"no progress", 10, 8, {{4}, {0}}, EIO, {{0, 8}, {4, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::uint64_t, std::size_t>> calls;
        std::size_t next = 0;
        const int result =
            io::write_all_with(c.size, c.max_call, [&](std::uint64_t done, std::size_t n) {
                calls.emplace_back(done, n);
                if (next == c.answers.size()) {
                    ADD_FAILURE() << "called once too often";
                    errno = EBADF;
                    return ssize_t{-1};
                }
                const Answer a = c.answers[next++];
                errno = a.error;
                return a.result;
            });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(FdIo, WriteAllPutsEveryByteThroughAPipeAndReportsABadDescriptor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // More than a pipe holds at once, so the writer waits for the reader part way.
    std::vector<std::uint8_t> sent(300000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> got(sent.size() + 1);
    ssize_t read = 0;
    std::thread reader([&] { read = io::read_full(fds[0], got.data(), got.size()); });
    EXPECT_EQ(io::write_all(fds[1], sent), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ASSERT_EQ(read, static_cast<ssize_t>(sent.size()));
    got.resize(sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(io::write_all(fds[1], sent), EBADF);
}

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Ownership moves with the object, a reset to the same descriptor keeps it, a released one stays
// open, and whatever is held when the owner goes or takes another is closed exactly once.
TEST(UniqueFd, ClosesWhatItHoldsOnceAndNothingItGaveUp) {
    int first = -1;
    {
        UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a);
        first = a.get();
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), first);
        b.reset(b.get());
        EXPECT_TRUE(is_open(first));

        UniqueFd c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const int second = c.get();
        c = std::move(b);  // the one c held goes
        EXPECT_FALSE(is_open(second));
        EXPECT_EQ(c.get(), first);
        EXPECT_TRUE(is_open(first));
    }
    EXPECT_FALSE(is_open(first));

    UniqueFd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int kept = d.release();
    EXPECT_FALSE(d);
    d.reset();
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

}  // namespace
}  // namespace dolbrix
