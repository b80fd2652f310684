// Workers and the posting road to the UI thread: every outcome becomes a result, reports and the
// completion call arrive in posting order on the UI thread, and nothing reaches a window that
// is gone.

#include <gtest/gtest.h>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "support/event_loop.h"
#include "ui/async_ops/async_worker.h"
#include "ui/async_ops/post_target.h"
#include "ui/async_ops/worker_threads.h"

namespace dolbrix {
namespace {

using testing::drain_events;
using testing::ResultCatcher;
using testing::spin_until;

// Waits for a worker without running the event loop, so that its post stays queued.
bool wait_finished_without_events(const AsyncWorker& worker) {
    // The deadline makes a stuck worker return false instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + testing::DEFAULT_WAIT;
    while (!worker.finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return worker.finished();
}

// One row of the outcome table: an operation and the result it must lead to. In error, nullopt
// means that no error is set, which differs from an error with an empty text.
struct OutcomeCase {
    const char* name;
    std::function<OperationData()> operation;
    bool success;
    std::optional<std::string> error;
    bool has_data;
};

// Neither a std::exception nor a string, so a worker that catches it has no text to take from it.
class ThrowsNothingReadable {};

TEST(AsyncWorkerOutcome, EveryOutcomeBecomesAResultOnTheUiThread) {
    const std::vector<OutcomeCase> cases = {
        {"value", [] { return OperationData(std::string("Valv sparat")); }, true, std::nullopt,
         true},
        {"nothing", [] { return OperationData(); }, true, std::nullopt, false},
        {"runtime_error", []() -> OperationData { throw std::runtime_error("disk full"); }, false,
         "disk full", false},
        {"empty message", []() -> OperationData { throw std::runtime_error(""); }, false, "",
         false},
        {"std::string thrown", []() -> OperationData { throw std::string("as text"); }, false,
         "as text", false},
        {"C string thrown", []() -> OperationData { throw "plain"; }, false, "plain", false},
        {"int thrown", []() -> OperationData { throw 42; }, false, "Unknown error", false},
        {"class without text", []() -> OperationData { throw ThrowsNothingReadable{}; }, false,
         "Unknown error", false},
    };
    QWidget window;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the worker's thread writes it; callback_on_ui_thread is a plain bool
        // because the callback is expected on this thread.
        std::atomic<bool> ran_off_ui_thread{false};
        const auto ui_thread = QThread::currentThread();
        bool callback_on_ui_thread = false;
        ResultCatcher catcher;
        auto worker = AsyncWorker::create(
            [&] {
                ran_off_ui_thread = QThread::currentThread() != ui_thread;
                return c.operation();
            },
            catcher.callback(
                [&] { callback_on_ui_thread = QThread::currentThread() == ui_thread; }),
            &window);
        worker->start();
        ASSERT_TRUE(catcher.wait());
        EXPECT_TRUE(ran_off_ui_thread);
        EXPECT_TRUE(callback_on_ui_thread);
        EXPECT_EQ(catcher.result().success, c.success);
        // Compares optionals, so the "empty message" row passes only with an error that is set to
        // "" and fails with nullopt.
        EXPECT_EQ(catcher.result().error, c.error);
        EXPECT_EQ(catcher.result().has_data(), c.has_data);
        // The worker keeps the same outcome for bookkeeping.
        ASSERT_TRUE(worker->result().has_value());
        EXPECT_EQ(worker->result()->error, c.error);
        // Further turns of the event loop give a wrongly repeated completion call the chance to
        // show up in the count.
        drain_events();
        EXPECT_EQ(catcher.calls(), 1);
    }
}

TEST(AsyncWorkerOutcome, ValueIsDeliveredUnchanged) {
    QWidget window;
    ResultCatcher catcher;
    // The returned pointer is a temporary that is gone after this statement, so the worker has to
    // keep itself alive until its result is delivered.
    AsyncWorker::create(
        [] {
            return OperationData(std::vector<std::string>{"/a.txt", "/b/c.txt"});
        },
        catcher.callback(), &window)
        ->start();
    ASSERT_TRUE(catcher.wait());
    const auto* list = catcher.result().get_if<std::vector<std::string>>();
    // get_if gives null when the result holds another type, so this checks the type before the
    // list is compared.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*list, (std::vector<std::string>{"/a.txt", "/b/c.txt"}));
}

// The work runs below the UI thread's priority, and so do the threads it starts (Argon2id's
// lanes, the compressing helpers), so that a busy save cannot stall the window.
TEST(AsyncWorkerPriority, WorkAndItsThreadsRunNicerThanTheUiThread) {
    QWidget window;
    ResultCatcher catcher;
    // On Linux niceness belongs to the thread, and a thread id passed with PRIO_PROCESS reads that
    // one thread's value.
    const int ui_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    AsyncWorker::create(
        [] {
            int helper_nice = 0;
            // Started inside the operation, so the helper inherits the niceness of the worker's
            // thread. The join makes helper_nice ready to read.
            std::thread([&] {
                helper_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            }).join();
            const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            return OperationData(
                std::vector<std::string>{std::to_string(own), std::to_string(helper_nice)});
        },
        catcher.callback(), &window)
        ->start();
    ASSERT_TRUE(catcher.wait());
    const auto* values = catcher.result().get_if<std::vector<std::string>>();
    ASSERT_NE(values, nullptr);
    // 19 is the highest niceness Linux has, so the sum is capped: with a step of 10, a UI thread
    // at 12 would give 19 and not 22.
    const int expected = std::min(19, ui_nice + AsyncWorker::BACKGROUND_NICENESS);
    EXPECT_EQ(std::stoi(values->at(0)), expected);
    EXPECT_EQ(std::stoi(values->at(1)), expected);
    // The UI thread must keep its own value, which shows that only the worker's side was lowered.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), ui_nice);
}

TEST(AsyncWorkerOrder, ReportsArriveInPostingOrderBeforeTheCompletionCall) {
    QWidget window;
    // Many reports, posted as fast as the worker can, so that any reordering would show.
    constexpr int REPORTS = 300;
    // Taken on the UI thread before the worker starts; the operation holds its own copy and posts
    // through it from its thread.
    auto target = PostTarget::of(&window);
    // Needs no lock, since the worker only posts the calls and the UI thread runs them. Reports
    // log 1 to 300 and the completion call logs -1.
    std::vector<int> log;
    ResultCatcher catcher;
    AsyncWorker::create(
        [target, &log] {
            for (int i = 1; i <= REPORTS; ++i) {
                target->post([&log, i] { log.push_back(i); });
            }
            return OperationData(std::string("done"));
        },
        catcher.callback([&log] { log.push_back(-1); }), &window)
        ->start();
    ASSERT_TRUE(catcher.wait());
    drain_events();
    // 300 reports and one completion make 301 entries. This is an ASSERT because the loop below
    // indexes the log without checking its size.
    ASSERT_EQ(log.size(), static_cast<std::size_t>(REPORTS + 1));
    for (int i = 0; i < REPORTS; ++i) {
        ASSERT_EQ(log[static_cast<std::size_t>(i)], i + 1) << "report out of order at " << i;
    }
    EXPECT_EQ(log.back(), -1);
}

TEST(AsyncWorkerOrder, PostedCallsRunAtTheNextTurnNotInline) {
    QWidget window;
    auto target = PostTarget::of(&window);
    bool ran = false;
    // The returned true says the call was accepted for a living window, not that it has run.
    ASSERT_TRUE(target->post([&ran] { ran = true; }));
    EXPECT_FALSE(ran);  // posting from the UI thread itself does not run the call at once
    drain_events();
    EXPECT_TRUE(ran);
}

TEST(AsyncWorkerDelivery, WithoutCompletionCallTheResultIsOnlyKept) {
    QWidget window;
    std::atomic<int> runs{0};
    auto worker = AsyncWorker::create(
        [&runs] {
            ++runs;
            return OperationData(std::string("kept"));
        },
        {}, &window);
    // Before the start there is no result at all, neither success nor failure.
    EXPECT_FALSE(worker->result().has_value());
    worker->start();
    // With no completion call to wait for, the test polls finished().
    ASSERT_TRUE(spin_until([&] { return worker->finished(); }));
    EXPECT_EQ(runs.load(), 1);
    ASSERT_TRUE(worker->result().has_value());
    EXPECT_TRUE(worker->result()->success);
    ASSERT_NE(worker->result()->get_if<std::string>(), nullptr);
    EXPECT_EQ(*worker->result()->get_if<std::string>(), "kept");
}

// A null window leaves nowhere to deliver to, yet the operation still runs once and its result is
// kept in the worker.
TEST(AsyncWorkerDelivery, WithoutWindowTheCompletionCallIsNeverMade) {
    std::atomic<int> runs{0};
    ResultCatcher catcher;
    auto worker = AsyncWorker::create(
        [&runs] {
            ++runs;
            return OperationData();
        },
        catcher.callback(), nullptr);
    worker->start();
    ASSERT_TRUE(spin_until([&] { return worker->finished(); }));
    // Lets a call that was queued by mistake run before the count is compared with 0.
    drain_events();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(catcher.calls(), 0);
    EXPECT_TRUE(worker->result()->success);
}

TEST(AsyncWorkerDelivery, WorkerOutlivesItsCreatorsReferenceAndRunsOnce) {
    QWidget window;
    std::atomic<int> runs{0};
    ResultCatcher catcher;
    {
        auto worker = AsyncWorker::create(
            [&runs] {
                ++runs;
                return OperationData();
            },
            catcher.callback(), &window);
        worker->start();
        worker->start();  // a worker runs once
    }
    // The creator's pointer went with the block above, so the completion call now depends on the
    // references the worker's own run holds.
    ASSERT_TRUE(catcher.wait());
    drain_events();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(catcher.calls(), 1);
}

TEST(AsyncWorkerWindowGone, WindowDestroyedWhileTheOperationRuns) {
    auto window = std::make_unique<QWidget>();
    std::promise<void> release;
    auto released = release.get_future().share();
    ResultCatcher catcher;
    auto worker = AsyncWorker::create(
        [released] {
            // Holds the operation until the test sets the promise. The shared future is captured
            // by value, so the operation owns its copy.
            released.wait();
            return OperationData(std::string("late"));
        },
        catcher.callback(), window.get());
    worker->start();
    // The window goes before the release, so the operation cannot have returned yet, however the
    // threads are scheduled.
    window.reset();
    release.set_value();
    ASSERT_TRUE(spin_until([&] { return worker->finished(); }));
    drain_events();
    EXPECT_EQ(catcher.calls(), 0);
    EXPECT_TRUE(worker->result()->success);
}

TEST(AsyncWorkerWindowGone, QueuedCallIsDroppedAndFreedWhenTheWindowGoesFirst) {
    auto window = std::make_unique<QWidget>();
    auto capture = std::make_shared<int>(7);
    // Watches the captured value without keeping it alive, which tells whether the callback
    // holding it was destroyed.
    std::weak_ptr<int> watch = capture;
    bool called = false;
    auto worker = AsyncWorker::create(
        [] { return OperationData(); },
        [capture, &called](const OperationResult&) { called = *capture == 7; }, window.get());
    // Gives up the test's own reference, so that from here on only copies of the callback keep the
    // value alive.
    capture.reset();
    worker->start();
    // The event loop must not turn here: spin_until would deliver the completion call before the
    // window is destroyed.
    ASSERT_TRUE(wait_finished_without_events(*worker));
    window.reset();  // the completion call is queued but has not run yet
    drain_events();
    EXPECT_FALSE(called);
    // The dropped call was destroyed, not leaked, and a finished worker keeps no copy of it:
    // the worker is still held here, as its own thread may still hold it.
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(worker->result()->success);
}

TEST(PostTargetTest, OneTargetPerWindowAndNoneAfterTheWindow) {
    auto first = std::make_unique<QWidget>();
    QWidget second;
    auto target = PostTarget::of(first.get());
    // Asking twice for the same window gives the same object, so all who post to a window share
    // one target.
    EXPECT_EQ(PostTarget::of(first.get()), target);
    EXPECT_NE(PostTarget::of(&second), target);
    EXPECT_TRUE(target->alive());
    first.reset();
    EXPECT_FALSE(target->alive());
    bool ran = false;
    // After the window's end, post reports false and does not keep the call for later.
    EXPECT_FALSE(target->post([&ran] { ran = true; }));
    drain_events();
    EXPECT_FALSE(ran);

    // A null window still gives a target object, one that is never alive, so callers can post
    // without testing the pointer first.
    auto none = PostTarget::of(nullptr);
    EXPECT_FALSE(none->alive());
    EXPECT_FALSE(none->post([&ran] { ran = true; }));
    drain_events();
    EXPECT_FALSE(ran);
}

TEST(PostTargetTest, PostsFromManyThreadsAllArriveOnTheUiThread) {
    QWidget window;
    auto target = PostTarget::of(&window);
    constexpr int THREADS = 4;
    constexpr int EACH = 100;
    // One list per thread, all created up front so that index t is valid. Only posted calls write
    // to them, on the UI thread, so they need no lock.
    std::vector<std::vector<int>> seen(THREADS);
    bool all_on_ui_thread = true;
    const auto ui_thread = QThread::currentThread();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop changes it while the threads run; the other locals are
        // shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                target->post([&, t, i] {
                    all_on_ui_thread = all_on_ui_thread && QThread::currentThread() == ui_thread;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                });
            }
        });
    }
    // The UI thread is blocked here and runs no posted call, so post must return without waiting
    // for its call to run, or the join would never end.
    for (auto& thread : threads) {
        thread.join();
    }
    // All 4 x 100 calls must have run before the order is checked; a list of any other length
    // keeps the wait going.
    ASSERT_TRUE(spin_until([&] {
        for (const auto& s : seen) {
            if (s.size() != EACH) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_TRUE(all_on_ui_thread);
    for (const auto& s : seen) {
        for (int i = 0; i < EACH; ++i) {
            ASSERT_EQ(s[static_cast<std::size_t>(i)], i);  // each thread's own order is kept
        }
    }
}

// A worker started on owned threads cannot outlive its owner: the owner's end waits for it, so
// a window going away (or the process ending) never races a running operation.
TEST(WorkerThreadsShutdown, DestroyingTheOwnerWaitsForRunningWork) {
    QWidget window;
    std::atomic<bool> release{false};
    std::atomic<bool> work_done{false};
    std::shared_ptr<AsyncWorker> worker;
    std::thread releaser;
    {
        // Lives only in this block, so its destructor runs at the closing brace, before the checks
        // below.
        WorkerThreads threads;
        worker = AsyncWorker::create(
            [&] {
                while (!release.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Widens the gap between release and the end of the work, so an owner that did not
                // wait to the end would be caught with work_done still false.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                work_done = true;
                return OperationData();
            },
            {}, &window);
        worker->start(&threads);
        // An EXPECT on purpose of the flow: leaving the test here would destroy the owner before
        // releaser exists, and its wait for the work would never end.
        EXPECT_EQ(threads.running(), 1U);
        // The owner's destructor blocks this thread, so another one has to set release. The 100 ms
        // let the block reach its end while the work is still held.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        });
    }
    EXPECT_TRUE(work_done.load());
    EXPECT_TRUE(worker->finished());
    // Reached even when a check above fails, as EXPECT does not return; destroying a std::thread
    // that was not joined would end the process.
    releaser.join();
}

TEST(WorkerThreadsShutdown, EndedThreadsAreJoinedWhenTheNextOneStarts) {
    WorkerThreads threads;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        threads.launch([&ended] { ++ended; });
        // Each round waits until its thread no longer counts as running, so the next launch finds
        // one that has ended.
        ASSERT_TRUE(spin_until([&] { return threads.running() == 0; }));
    }
    std::atomic<bool> release{false};
    threads.launch([&release] {
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Only the held thread counts; the three that ended before it do not.
    EXPECT_EQ(threads.running(), 1U);
    EXPECT_EQ(ended.load(), 3);
    release = true;
}

}  // namespace
}  // namespace dolbrix
