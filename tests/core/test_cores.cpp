// The core count follows the affinity mask the process was given, so a program confined to a
// few processors sizes its threads for those.

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "core/cores.h"

namespace dolbrix {
namespace {

std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            out.push_back(cpu);
        }
    }
    return out;
}

// The count seen by a thread confined to the first `count` allowed processors.
std::size_t cores_seen_on(const std::vector<int>& processors, std::size_t count) {
    std::size_t seen = 0;
    std::thread confined([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t k = 0; k < count; ++k) {
            CPU_SET(processors[k], &set);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        seen = usable_cores();
    });
    confined.join();
    return seen;
}

TEST(UsableCores, CountsTheProcessorsOfTheAffinityMask) {
    const std::vector<int> processors = allowed_processors();
    ASSERT_FALSE(processors.empty());
    EXPECT_EQ(usable_cores(), processors.size());
    EXPECT_EQ(cores_seen_on(processors, 1), 1u);
    if (processors.size() >= 2) {
        EXPECT_EQ(cores_seen_on(processors, 2), 2u);
    }
}

}  // namespace
}  // namespace dolbrix
