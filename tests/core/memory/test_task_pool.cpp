// The pool runs every job once, job 0 on the caller's thread, and hands the first failure back
// to the caller, whether it has helper threads or none.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/memory/task_pool.h"

namespace dolbrix {
namespace {

// Crosses pools of 0, 1 and 3 helper threads with batches of 0, 1 and 50 jobs, then reuses one
// pool after a job has thrown. The jobs write into locals of the test that are read as soon as run
// returns, so run may not return before its last job is done.
TEST(TaskPool, EveryJobRunsOnceAndJobZeroOnTheCaller) {
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(threads);
        TaskPool pool(threads);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{50}}) {
            std::vector<std::atomic<int>> runs(count);
            std::thread::id first;
            // 99 lies outside the worker numbers possible here (0 to 3), so a job 0 that never ran
            // cannot pass for worker 0.
            std::size_t first_worker = 99;
            pool.run(count, [&](std::size_t i, std::size_t worker) {
                EXPECT_LE(worker, pool.threads());
                if (i == 0) {
                    first = std::this_thread::get_id();
                    first_worker = worker;
                }
                ++runs[i];
            });
            for (const auto& n : runs) {
                EXPECT_EQ(n.load(), 1);
            }
            if (count > 0) {
                EXPECT_EQ(first, std::this_thread::get_id());
                EXPECT_EQ(first_worker, 0u);
            }
        }
    }
}

TEST(TaskPool, TheFirstFailureReachesTheCallerAndThePoolRunsOn) {
    TaskPool pool(2);
    EXPECT_THROW(pool.run(20,
                          [](std::size_t i, std::size_t) {
                              if (i == 3) {
                                  throw std::runtime_error("job failed");
                              }
                          }),
                 std::runtime_error);
    std::atomic<int> done{0};
    // The same pool again: a failure left over from the first batch would throw here or leave the
    // count below 10.
    pool.run(10, [&](std::size_t, std::size_t) { ++done; });
    EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace dolbrix
