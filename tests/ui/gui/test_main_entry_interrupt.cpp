// SIGINT reaching the event loop through the self-pipe.
#include <gtest/gtest.h>
#include <QTest>
#include <csignal>

#include "support/event_loop.h"
#include "ui/gui/interrupt.h"

namespace dolbrix {
namespace {

// Raises real SIGINTs in the test process and checks that the handler only records them, while
// InterruptWatcher's callback runs later from the event loop. The handler and its record are
// process-wide, so each test ends by clearing the record and uninstalling. The counter here
// belongs to a plain handler that shows whether the earlier signal action comes back.
int custom_handler_calls = 0;
extern "C" void custom_handler(int) {
    ++custom_handler_calls;
}

class Interrupts : public ::testing::Test {
  protected:
    void TearDown() override {
        InterruptWatcher::take_pending();
        InterruptWatcher::uninstall();
    }
};

TEST_F(Interrupts, EachInterruptReachesTheLoopAsAnEvent) {
    int calls = 0;
    InterruptWatcher watcher([&] { ++calls; });
    ASSERT_TRUE(InterruptWatcher::installed());
    std::raise(SIGINT);
    EXPECT_EQ(calls, 0) << "the handler only records; the loop delivers";
    ASSERT_TRUE(testing::spin_until([&] { return calls == 1; }));
    std::raise(SIGINT);
    ASSERT_TRUE(testing::spin_until([&] { return calls == 2; }));
    // Processes whatever is still queued, so a surplus delivery would raise the count to 3.
    testing::drain_events();
    EXPECT_EQ(calls, 2);
}

TEST_F(Interrupts, AnInterruptBeforeTheWatcherIsDeliveredOnceTheLoopRuns) {
    ASSERT_TRUE(InterruptWatcher::install());
    EXPECT_TRUE(InterruptWatcher::install()) << "a second install is harmless";
    std::raise(SIGINT);
    std::raise(SIGINT);
    int calls = 0;
    InterruptWatcher watcher([&] { ++calls; });
    ASSERT_TRUE(testing::spin_until([&] { return calls == 1; }));
    testing::drain_events();
    EXPECT_EQ(calls, 1) << "interrupts that arrived together count once";
    // Delivery through the watcher also uses up the record, so the same interrupt can't be
    // reported twice.
    EXPECT_FALSE(InterruptWatcher::take_pending());
}

TEST_F(Interrupts, TakePendingConsumesTheRecord) {
    ASSERT_TRUE(InterruptWatcher::install());
    EXPECT_FALSE(InterruptWatcher::take_pending());
    std::raise(SIGINT);
    EXPECT_TRUE(InterruptWatcher::take_pending());
    EXPECT_FALSE(InterruptWatcher::take_pending());
}

TEST_F(Interrupts, UninstallRestoresThePreviousHandler) {
    struct sigaction custom {};
    custom.sa_handler = custom_handler;
    sigemptyset(&custom.sa_mask);
    struct sigaction before {};
    // Keeps the action that was in force before the test, which the last line puts back once the
    // custom handler has served its purpose.
    ASSERT_EQ(sigaction(SIGINT, &custom, &before), 0);
    ASSERT_TRUE(InterruptWatcher::install());
    std::raise(SIGINT);
    // While the watcher's handler is installed the earlier one is replaced, not chained, so its
    // count stays 0.
    EXPECT_EQ(custom_handler_calls, 0);
    InterruptWatcher::uninstall();
    EXPECT_FALSE(InterruptWatcher::installed());
    std::raise(SIGINT);
    EXPECT_EQ(custom_handler_calls, 1);
    sigaction(SIGINT, &before, nullptr);
}

}  // namespace
}  // namespace dolbrix
