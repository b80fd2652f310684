// The system's error texts, read in a way that any thread may use: the same English text for
// every error number however many threads ask at once, and a text for numbers the system does
// not know.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace dolbrix {
namespace {

struct Known {
    int errnum;
    const char* text;
};

TEST(SystemText, GivesTheSystemsTextForAnErrorNumber) {
    const Known cases[] = {
        {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
        {ENOSPC, "No space left on device"},   {EEXIST, "File exists"},
        {EINVAL, "Invalid argument"},
    };
    for (const Known& c : cases) {
        EXPECT_EQ(system_text(c.errnum), c.text) << c.errnum;
    }
}

TEST(SystemText, NamesTheNumberOfAnUnknownError) {
    for (const int errnum : {-1, 4242, 123456789}) {
        EXPECT_EQ(system_text(errnum), "Unknown error " + std::to_string(errnum));
    }
}

// Unknown numbers are the case where a C library formats the text into a buffer; threads that
// shared one would read each other's numbers.
TEST(SystemText, ManyThreadsAtOnceEachGetTheirOwnText) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const int errnum = 5000 + t;
            const std::string expected = "Unknown error " + std::to_string(errnum);
            for (int round = 0; round < kRounds; ++round) {
                if (system_text(errnum) != expected ||
                    system_text(ENOENT) != "No such file or directory") {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace dolbrix
