// The threads behind exchanges: a task never waits for another to finish, and a finished
// thread takes the next task instead of a new thread being started.
#include "host/http/exchange_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <set>

#include <unistd.h>

namespace zarn::http::detail {
namespace {

using namespace std::chrono_literals;

// Each task waits until all of them run at once, as exchanges whose bodies wait for a reader
// that reads only after every head has come do. A pool that made any of them wait for a busy
// thread would never get there.
TEST(ExchangeThreads, EveryTaskRunsAtOnceEvenWithThreadsIdle) {
    ExchangeThreads threads;
    {
        // First leave two threads idle, so that the later tasks could be wrongly queued for them.
        std::latch warmed(2), release(1);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(threads.run([&] {
                warmed.count_down();
                release.wait();
            }));
        warmed.wait();
        release.count_down();
    }
    constexpr int kTasks = 8;
    std::latch allRunning(kTasks);
    std::promise<void> done;
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(threads.run([&] {
            allRunning.arrive_and_wait();
            if (++finished == kTasks) done.set_value();
        }));
    }
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready) << "a task waited for another";
}

TEST(ExchangeThreads, AFinishedThreadTakesTheNextTask) {
    ExchangeThreads threads;
    std::set<pid_t> seen;  // kernel thread ids, which, unlike std::thread ids, are not reused at once
    for (int i = 0; i < 5; ++i) {
        std::promise<pid_t> ran;
        ASSERT_TRUE(threads.run([&] { ran.set_value(gettid()); }));
        seen.insert(ran.get_future().get());
        std::this_thread::sleep_for(20ms);  // let the thread go back to waiting
    }
    EXPECT_EQ(seen.size(), 1u);
}

TEST(ExchangeThreads, IdleThreadsLeaveAndCloseRefusesNewTasks) {
    ExchangeThreads threads(10ms);
    std::promise<pid_t> first;
    ASSERT_TRUE(threads.run([&] { first.set_value(gettid()); }));
    const auto firstId = first.get_future().get();
    std::this_thread::sleep_for(200ms);  // long past the idle limit: that thread has left
    std::promise<pid_t> second;
    ASSERT_TRUE(threads.run([&] { second.set_value(gettid()); }));
    EXPECT_NE(second.get_future().get(), firstId);

    threads.close();
    EXPECT_FALSE(threads.run([] {}));
}

}  // namespace
}  // namespace zarn::http::detail
