// Threads that leave no secret on their stacks: a stack the program maps (guard page below, out
// of core dumps), wiped by the thread itself once its work has returned and wholly at the join,
// then kept for a later thread, a few at most; a detached thread's stack taken back by the next
// start after it ended; and tasks that behave as std::async's.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/memory/secure_thread.h"
#include "stack_pattern.h"

namespace dolbrix {
namespace {

std::uintptr_t page_size() {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

StackRange own_stack() {
    pthread_attr_t attr;
    EXPECT_EQ(::pthread_getattr_np(::pthread_self(), &attr), 0);
    void* low = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(::pthread_attr_getstack(&attr, &low, &size), 0);
    ::pthread_attr_destroy(&attr);
    const auto begin = reinterpret_cast<std::uintptr_t>(low);
    return {begin, begin + size};
}

bool mapped(std::uintptr_t address) {
    unsigned char flag = 0;
    return ::mincore(reinterpret_cast<void*>(address & ~(page_size() - 1)), page_size(), &flag) ==
           0;
}

// The permissions of the mapping that holds `address`, and its VmFlags from /proc/self/smaps.
struct MappingFacts {
    std::string perms;
    std::string flags;
};

MappingFacts mapping_of(std::uintptr_t address) {
    MappingFacts facts;
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find(':') > space) {
            const std::uintptr_t begin = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uintptr_t end =
                std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            inside = begin <= address && address < end;
            if (inside) {
                facts.perms = line.substr(space + 1, 4);
            }
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            facts.flags = line.substr(8) + " ";
            break;
        }
    }
    return facts;
}

// Runs in a thread after its start routine has returned (a thread-local object's destructor,
// which the C library calls on the way out), so a test can look at the thread's stack then.
struct AtThreadEnd {
    std::function<void()> hook;
    ~AtThreadEnd() {
        if (hook) {
            hook();
        }
    }
};
thread_local AtThreadEnd at_thread_end;

std::size_t default_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    EXPECT_EQ(::pthread_getattr_default_np(&attr), 0);
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
    return size;
}

TEST(SecureThread, RunsOnAStackOfItsOwnBehindAGuardPageAndOutOfCoreDumps) {
    StackRange stack;
    MappingFacts guard;
    MappingFacts facts;
    SecureThread thread([&] {
        stack = own_stack();
        guard = mapping_of(stack.low - 1);
        facts = mapping_of(stack.low);
    });
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(stack.high - stack.low, default_stack_size());
    EXPECT_EQ(guard.perms, "---p");
    EXPECT_EQ(facts.perms, "rw-p");
    EXPECT_NE(facts.flags.find(" dd "), std::string::npos) << facts.flags;
}

// Thread-local storage lies in the thread's stack mapping, where the work's last frames are
// too: the join wipes it, before the stack is kept for the next thread.
thread_local std::uint64_t tls_block[512];

TEST(SecureThread, TheJoinWipesTheThreadLocalStorageAndTheNextThreadGetsTheWipedStack) {
    StackRange stack;
    testing::PatternPlace place{reinterpret_cast<std::uintptr_t>(&tls_block[0]), 0};
    SecureThread thread([&] {
        stack = own_stack();
        place.begin = reinterpret_cast<std::uintptr_t>(&tls_block[0]);
        place.words = std::size(tls_block);
        for (std::size_t i = 0; i < place.words; ++i) {
            tls_block[i] = testing::pattern_word(i);
        }
    });
    thread.join();
    ASSERT_GE(place.begin, stack.low);
    ASSERT_LE(place.begin + sizeof tls_block, stack.high);
    ASSERT_TRUE(mapped(place.begin));  // kept for the next thread, and readable
    EXPECT_EQ(testing::pattern_left(place), 0u);
    StackRange next;
    SecureThread([&] { next = own_stack(); }).join();
    EXPECT_EQ(next.low, stack.low);
}

TEST(SecureThread, AtMostAFewStacksAreKeptHoweverManyThreadsRan) {
    constexpr int kThreads = 40;
    std::vector<StackRange> stacks(kThreads);
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::vector<SecureThread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&stacks, going, i] {
            stacks[static_cast<std::size_t>(i)] = own_stack();
            going.wait();  // all at once: none can take another's stack
        });
    }
    go.set_value();
    for (SecureThread& t : threads) {
        t.join();
    }
    const auto still_mapped = std::count_if(stacks.begin(), stacks.end(),
                                            [](const StackRange& s) { return mapped(s.low); });
    EXPECT_GT(still_mapped, 0);
    EXPECT_LE(still_mapped, 16);
}

TEST(SecureThread, TheThreadWipesWhatItsWorkLeftBeforeItEnds) {
    testing::PatternPlace place;
    std::size_t left_by_work = 0;
    std::promise<void> ended;
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    SecureThread thread([&] {
        place = testing::leave_pattern();
        left_by_work = testing::pattern_left(place);
        at_thread_end.hook = [&ended, gone] {
            ended.set_value();
            gone.wait();
        };
    });
    ended.get_future().wait();
    // The work's block was there (but for the words a later call's frame overwrote), and is
    // gone although nobody has joined the thread yet.
    EXPECT_GT(left_by_work, place.words / 2);
    EXPECT_EQ(testing::pattern_left(place), 0u);
    go.set_value();
    thread.join();
}

TEST(SecureThread, ADetachedThreadsStackIsWipedAndTakenBackByTheNextStart) {
    StackRange stack;
    testing::PatternPlace place;
    std::promise<void> ended;
    SecureThread([&] {
        stack = own_stack();
        place = testing::leave_pattern();
        at_thread_end.hook = [&ended] { ended.set_value(); };
    }).detach();
    ended.get_future().wait();
    EXPECT_EQ(testing::pattern_left(place), 0u);
    // The next start joins it and takes its wiped stack back, here for itself.
    StackRange next;
    SecureThread([&] { next = own_stack(); }).join();
    EXPECT_EQ(next.low, stack.low);
}

TEST(SecureThread, MovesLikeStdThread) {
    std::atomic<int> runs{0};
    SecureThread a([&] { ++runs; });
    SecureThread b(std::move(a));
    EXPECT_FALSE(a.joinable());
    ASSERT_TRUE(b.joinable());
    SecureThread c;
    c = std::move(b);
    c.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(SecureAsync, GivesTheResultOrTheFailureAsStdAsyncDoes) {
    EXPECT_EQ(secure_async([](int a, int b) { return a + b; }, 2, 3).get(), 5);
    EXPECT_EQ(
        secure_async([](std::unique_ptr<int> p) { return *p; }, std::make_unique<int>(7)).get(), 7);
    int target = 0;
    secure_async([](int& x) { x = 9; }, std::ref(target)).get();
    EXPECT_EQ(target, 9);
    auto failing = secure_async([] { throw std::runtime_error("kaputt"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_FALSE(SecureTask<void>().valid());
}

TEST(SecureAsync, ATaskWaitsForItsWorkWhenItGoesUnasked) {
    std::atomic<bool> done{false};
    {
        SecureTask<void> task = secure_async([&] { done = true; });
        EXPECT_TRUE(task.valid());
    }
    EXPECT_TRUE(done.load());
    // Assigned over, the task waits for the work it held first.
    std::atomic<int> finished{0};
    SecureTask<void> task = secure_async([&] { ++finished; });
    task = secure_async([&] { ++finished; });
    EXPECT_GE(finished.load(), 1);
    task.get();
    EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace dolbrix
