#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/LoopExecutor.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/OwnThreadCall.h"
#include "platform/async/SerialQueue.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/async/TaskGroup.h"
#include "support/Gate.h"
#include "support/WaitFor.h"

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

namespace {

// A read that blocks its worker until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> reads{0};

    int read() {
        const int n = ++reads;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
        return n;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

Task<std::optional<int>> sampleOnce(SourceSampler& sampler, Gate& gate) {
    co_return co_await sampler.read([&gate] { return gate.read(); });
}

// Runs the virtual main thread until `done` holds, for at most ten seconds of real time.
template <class F>
bool runUntil(ManualExecutor& exec, F done) {
    return vtl::testing::waitFor(done, 10s, [&exec] {
        if (exec.runUntilIdle() == 0) std::this_thread::yield();
    });
}

}  // namespace

// A job that hangs holds its own thread only: once it has been busy past the limit, work handed
// in gets a spare thread in its place, up to the most allowed; a spare leaves once a held job
// is back and no work waits.
TEST(ThreadWorkerPool, AJobBusyPastTheLimitHasASpareTakeItsPlace) {
    ManualClock clock;
    ThreadWorkerPool pool(2, ThreadWorkerPool::Spares{clock, 1s, 1});
    Gate first, second;
    pool.submit([&] { first.read(); });
    pool.submit([&] { second.read(); });
    auto yield = [] { std::this_thread::yield(); };
    ASSERT_TRUE(vtl::testing::waitFor([&] { return first.reads == 1 && second.reads == 1; }, 10s, yield));

    // Busy, not yet for long: the work waits for one of the pool's own threads.
    std::atomic<int> ran{0};
    pool.submit([&] { ++ran; });
    EXPECT_EQ(pool.threadCount(), 2u);
    // Both are held now; one spare, the most allowed, runs what waits.
    clock.advance(1s);
    pool.submit([&] { ++ran; });
    EXPECT_EQ(pool.threadCount(), 3u);
    ASSERT_TRUE(vtl::testing::waitFor([&] { return ran == 2; }, 10s, yield));

    // The jobs are back: the held one's thread is one too many and leaves.
    first.release();
    second.release();
    ASSERT_TRUE(vtl::testing::waitFor([&] { return pool.outstanding() == 0 && pool.threadCount() == 2u; }, 10s, yield));
}

// An owner may go away while its queue's worker is still inside an item: the queue waits for
// that item, drops what has not started, and no worker touches it afterwards.
TEST(SerialQueue, GoingAwayWaitsForTheItemInProgressAndDropsTheRest) {
    ManualClock clock;
    ManualExecutor exec(clock);
    ThreadWorkerPool pool(2);
    Gate gate;
    std::atomic<int> finished{0}, laterRan{0};
    std::atomic<bool> laterDropped{false};
    auto queue = std::make_unique<SerialQueue>(pool, exec, "test");
    queue->async([&] {
        gate.read();
        ++finished;
    });
    // The later item tells when the queue lets go of it: only then may the first one end, so
    // that the later one can never have started.
    std::shared_ptr<void> dropSignal(nullptr, [&](void*) { laterDropped = true; });
    queue->async([&, signal = std::move(dropSignal)] { ++laterRan; });
    auto yield = [] { std::this_thread::yield(); };
    vtl::testing::waitFor([&] { return gate.reads != 0; }, 10s, yield);
    ASSERT_EQ(gate.reads, 1);

    bool droppedBeforeRelease = false;
    std::thread releaser([&] {
        vtl::testing::waitFor([&] { return bool(laterDropped); }, 10s, yield);
        droppedBeforeRelease = laterDropped;
        gate.release();
    });
    queue.reset();
    EXPECT_EQ(finished, 1);  // the item in progress ended before the queue was gone
    releaser.join();
    pool.waitIdle();
    EXPECT_TRUE(droppedBeforeRelease) << "the waiting item is let go while the first still runs";
    EXPECT_EQ(laterRan, 0);
}

TEST(SourceSampler, ABlockedReadIsSkippedByLaterRequestsAndMarkedOld) {
    ManualClock clock;
    ManualExecutor exec(clock);
    ThreadWorkerPool pool(2);
    SourceSampler sampler(pool, exec, clock);
    sampler.setStaleAfter(2s);
    Gate gate;

    auto first = sampleOnce(sampler, gate);
    ASSERT_TRUE(runUntil(exec, [&] { return gate.reads == 1; }));
    EXPECT_TRUE(sampler.inFlight());

    // Asked again at once: skipped, nothing new read, not yet old.
    auto second = sampleOnce(sampler, gate);
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), std::nullopt);
    EXPECT_FALSE(sampler.isStale.value());

    // Asked again just before the limit: still not old; at the limit: skipped and old.
    clock.advance(2s - 1ms);
    ASSERT_TRUE(sampleOnce(sampler, gate).isDone());
    EXPECT_FALSE(sampler.isStale.value());
    clock.advance(1ms);
    auto third = sampleOnce(sampler, gate);
    ASSERT_TRUE(third.isDone());
    EXPECT_EQ(third.result(), std::nullopt);
    EXPECT_TRUE(sampler.isStale.value());
    EXPECT_EQ(gate.reads, 1);

    gate.release();
    ASSERT_TRUE(runUntil(exec, [&] { return first.isDone(); }));
    EXPECT_EQ(first.result(), 1);
    EXPECT_FALSE(sampler.isStale.value());
    EXPECT_FALSE(sampler.inFlight());

    auto fourth = sampleOnce(sampler, gate);
    ASSERT_TRUE(runUntil(exec, [&] { return fourth.isDone(); }));
    EXPECT_EQ(fourth.result(), 2);
    pool.waitIdle();
}

namespace {
Task<void> finishAfter(Executor& exec, Duration d) { co_await sleepFor(exec, d); }

Task<void> waitForGroup(TaskGroup& group, Duration limit, bool& resumed) {
    co_await group.waitAtMost(limit);
    resumed = true;
}
}  // namespace

namespace {
Task<void> failAfter(Executor& exec, Duration d, std::string message) {
    if (d > Duration::zero()) co_await sleepFor(exec, d);
    throw std::runtime_error(message);
}
Task<void> throwNonStandardAfter(Executor& exec, Duration d) {
    co_await sleepFor(exec, d);
    throw 42;
}
}  // namespace

// A task that ends with an error (later, or before it was added) is reported with its name;
// the others and the wait are not disturbed.
TEST(TaskGroup, ReportsATasksErrorWithItsName) {
    ManualClock clock;
    ManualExecutor exec(clock);
    std::vector<std::string> reports;
    TaskGroup group(exec, [&](std::string_view what, const std::exception& e) {
        reports.push_back(std::string(what) + ": " + e.what());
    });
    group.add(failAfter(exec, 10ms, "late"), "Late");
    group.add(failAfter(exec, Duration::zero(), "at once"), "AtOnce");
    group.add(throwNonStandardAfter(exec, 5ms), "Other");
    group.add(finishAfter(exec, 20ms), "Fine");
    bool resumed = false;
    auto waiting = waitForGroup(group, 1s, resumed);
    EXPECT_EQ(reports, std::vector<std::string>{"AtOnce: at once"});
    exec.advance(20ms);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(reports, (std::vector<std::string>{"AtOnce: at once", "Late: late"}));
}

TEST(TaskGroup, ResumesWhenAllEndedOrTheLimitPassed) {
    ManualClock clock;
    ManualExecutor exec(clock);
    {
        TaskGroup group(exec);
        group.add(finishAfter(exec, 10ms));
        group.add(finishAfter(exec, 30ms));
        group.add(Task<void>());  // nothing begun
        bool resumed = false;
        auto waiting = waitForGroup(group, 1s, resumed);
        exec.advance(20ms);
        EXPECT_FALSE(resumed);
        exec.advance(10ms);
        EXPECT_TRUE(resumed);
        EXPECT_EQ(exec.pendingTimers(), 0u);
    }
    {
        TaskGroup group(exec);
        group.add(finishAfter(exec, 5s));
        bool resumed = false;
        auto waiting = waitForGroup(group, 250ms, resumed);
        exec.advance(249ms);
        EXPECT_FALSE(resumed);
        exec.advance(1ms);
        EXPECT_TRUE(resumed);
        EXPECT_EQ(group.pending(), 1u);  // the slow task goes on by itself
        exec.advance(5s);
        EXPECT_EQ(group.pending(), 0u);
    }
    {
        TaskGroup group(exec);
        bool resumed = false;
        auto waiting = waitForGroup(group, 1s, resumed);
        EXPECT_TRUE(resumed);  // nothing to wait for
    }
}

// A call that a disk holds for good costs its caller only the wait it chose: waitFor gives up at
// its bound, the handle goes without waiting for the call, and what the call returns after that
// reaches no one. One that comes back is there for the wait and is handed to the main executor,
// also when it came before it was asked for.
TEST(OwnThreadCall, ACallHeldForGoodHoldsOnlyItsOwnThread) {
    ManualClock clock;
    ManualExecutor exec(clock);
    vtl::testing::Gate gate;
    gate.setOpen(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    bool delivered = false;
    {
        OwnThreadCall<int> held([&gate, returned] {
            gate.pass();
            returned->store(true);
            return 7;
        });
        ASSERT_TRUE(vtl::testing::waitFor([&] { return gate.waiting.load() == 1; }));
        EXPECT_EQ(held.waitFor(20ms), std::nullopt);
        held.whenDone(exec, [&](int) { delivered = true; });
    }
    gate.setOpen(true);
    ASSERT_TRUE(vtl::testing::waitFor([&] { return returned->load(); }));
    exec.runUntilIdle();
    EXPECT_FALSE(delivered) << "a result came to a handle that had gone";

    OwnThreadCall<int> quick([] { return 7; });
    EXPECT_EQ(quick.waitFor(10s), std::optional<int>(7));
    std::optional<int> got;
    quick.whenDone(exec, [&](int v) { got = v; });
    EXPECT_FALSE(got) << "handed over on the main executor only";
    exec.runUntilIdle();
    EXPECT_EQ(got, std::optional<int>(7));
}

namespace {

// Tells when the frames that hold its tokens (as a coroutine's parameter) are gone.
struct FrameWitness {
    int made = 0;
    std::shared_ptr<int> gone = std::make_shared<int>(0);
    std::shared_ptr<void> token() {
        ++made;
        return std::shared_ptr<void>(nullptr, [gone = gone](void*) { ++*gone; });
    }
};

Task<void> sleepHolding(Executor& exec, std::shared_ptr<void>) { co_await sleepFor(exec, 1h); }
Task<void> hopHolding(Executor& exec, std::shared_ptr<void>) { co_await resumeOn(exec); }
Task<int> queueHolding(SerialQueue& queue, std::shared_ptr<void>) {
    co_return co_await queue.run([] { return 1; });
}
Task<void> awaitHolding(Task<void> inner, std::shared_ptr<void>) { co_await inner; }
Task<void> groupHolding(Executor& exec, std::shared_ptr<void> a, std::shared_ptr<void>) {
    TaskGroup group(exec);
    group.add(sleepHolding(exec, std::move(a)));
    co_await group.waitAtMost(1h);
}

}  // namespace

// A coroutine suspended on the main executor (asleep, cancelled and about to wake, hopping to
// it, coming back from a queue, in a group's bounded wait) and the coroutines that await it
// are destroyed when that executor ends first: nothing is left suspended for good.
TEST(Task, WhatWaitsOnAnExecutorThatEndsIsDestroyedWithIt) {
    struct Case {
        const char* name;
        std::function<void(Executor&, SerialQueue&, FrameWitness&)> start;
    };
    const std::vector<Case> cases{
        {"asleep", [](Executor& e, SerialQueue&, FrameWitness& w) { (void)sleepHolding(e, w.token()); }},
        {"asleep, cancelled", [](Executor& e, SerialQueue&, FrameWitness& w) { sleepHolding(e, w.token()).cancel(); }},
        {"hopping to it", [](Executor& e, SerialQueue&, FrameWitness& w) { (void)hopHolding(e, w.token()); }},
        {"back from a queue", [](Executor&, SerialQueue& q, FrameWitness& w) { (void)queueHolding(q, w.token()); }},
        {"awaiting a sleeper",
         [](Executor& e, SerialQueue&, FrameWitness& w) { (void)awaitHolding(sleepHolding(e, w.token()), w.token()); }},
        {"in a group's wait",
         [](Executor& e, SerialQueue&, FrameWitness& w) { (void)groupHolding(e, w.token(), w.token()); }},
    };
    ManualClock clock;
    InlineWorkerPool pool;
    for (const auto& c : cases) {
        FrameWitness manual, loop;
        {
            ManualExecutor exec(clock);
            SerialQueue queue(pool, exec, "q");
            c.start(exec, queue, manual);
            ASSERT_EQ(*manual.gone, 0) << c.name << ": suspended, not yet gone";
        }
        EXPECT_EQ(*manual.gone, manual.made) << c.name << " on the manual executor";
        {
            LoopExecutor exec(clock);
            SerialQueue queue(pool, exec, "q");
            c.start(exec, queue, loop);
        }
        EXPECT_EQ(*loop.gone, loop.made) << c.name << " on the loop executor";
    }
}
