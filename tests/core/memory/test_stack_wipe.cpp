// Wiping what returned calls left on the calling thread's own stack (the main thread's at
// exit), and the C library's output buffer with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory/stack_wipe.h"
#include "stack_pattern.h"

namespace dolbrix {
namespace {

TEST(StackWipe, TheMainThreadsDeadFramesAreWipedBelowTheCaller) {
    const testing::PatternPlace place = testing::leave_pattern();
    ASSERT_GT(testing::pattern_left(place), place.words / 2);
    wipe_stack_below_caller(0);
    EXPECT_EQ(testing::pattern_left(place), 0u);
}

TEST(StackWipe, AtExitTheOutputBufferNoLongerHoldsWhatWasPrinted) {
#if defined(__GLIBC__)
    // A line of its own; made at run time, so that it is in no binary.
    std::string marker = "marker-" + std::to_string(::getpid()) + "-" +
                         std::to_string(reinterpret_cast<std::uintptr_t>(&marker));
    std::printf("%s\n", marker.c_str());
    const auto held = [&] {
        if (stdout->_IO_buf_base == nullptr) {
            return false;
        }
        const std::string buffer(
            stdout->_IO_buf_base,
            static_cast<std::size_t>(stdout->_IO_buf_end - stdout->_IO_buf_base));
        return buffer.find(marker) != std::string::npos;
    };
    const bool buffered = held();
    wipe_at_exit();
    EXPECT_FALSE(held());
    if (!buffered) {
        GTEST_SKIP() << "standard output has no buffer here";
    }
#else
    GTEST_SKIP() << "the output buffer is wiped with the GNU C library only";
#endif
}

}  // namespace
}  // namespace dolbrix
