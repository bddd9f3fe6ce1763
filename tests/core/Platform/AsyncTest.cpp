#include <gtest/gtest.h>

#include <atomic>

#include "platform/async/ManualExecutor.h"
#include "platform/async/SerialQueue.h"
#include "platform/async/Task.h"

using namespace vtl;
using namespace std::chrono_literals;

TEST(ManualExecutor, TimersFireInDeadlineOrderAndCancel) {
    ManualClock clock;
    ManualExecutor exec(clock);
    std::vector<int> order;
    exec.postAfter(3s, [&] { order.push_back(3); });
    auto id = exec.postAfter(2s, [&] { order.push_back(2); });
    exec.postAfter(1s, [&] { order.push_back(1); });
    exec.postAfter(1s, [&] { order.push_back(11); });
    exec.post([&] { order.push_back(0); });
    exec.cancel(id);
    exec.advance(10s);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 11, 3}));
}

namespace {
Task<int> addLater(Executor& exec, SerialQueue& q, int a) {
    int b = co_await q.run([a] { return a * 2; });
    if (!co_await sleepFor(exec, 5s)) co_return -1;
    co_return b + 1;
}
}  // namespace

TEST(Task, AwaitsQueueAndSleepsInVirtualTime) {
    ManualClock clock;
    ManualExecutor exec(clock);
    InlineWorkerPool pool;
    SerialQueue q(pool, exec, "q");
    auto t = addLater(exec, q, 20);
    exec.runUntilIdle();
    EXPECT_FALSE(t.isDone());
    exec.advance(4s);
    EXPECT_FALSE(t.isDone());
    exec.advance(1s);
    ASSERT_TRUE(t.isDone());
    EXPECT_EQ(t.result(), 41);
}

TEST(Task, CancelWakesSleeperAtOnce) {
    ManualClock clock;
    ManualExecutor exec(clock);
    InlineWorkerPool pool;
    SerialQueue q(pool, exec, "q");
    auto t = addLater(exec, q, 1);
    exec.runUntilIdle();
    t.cancel();
    exec.runUntilIdle();
    ASSERT_TRUE(t.isDone());
    EXPECT_EQ(t.result(), -1);
    EXPECT_EQ(exec.pendingTimers(), 0u);
}

TEST(ThreadWorkerPool, WaitIdleReturnsOnlyAfterQueuedWorkRan) {
    ThreadWorkerPool pool(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) pool.submit([&] { done.fetch_add(1); });
    pool.waitIdle();
    EXPECT_EQ(done.load(), 50);
    pool.waitIdle();  // idle already: returns at once
}
