/*
 * Checks that throttleLatest given a clock delivers the same values at the same times as the
 * timer-only throttleLatest, and that it keeps no timer waiting when nothing is held. The helper
 * run feeds a schedule of steps to one throttle on its own runtime, letting the executor advance
 * before each send. It records each delivered value with the time elapsed since the start, then
 * leaves a quiet second so that any held value comes out. The second test drives a throttle by
 * hand to count its timers and to show that cancel drops a held value.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/async/ManualExecutor.h"
#include "platform/observe/Publisher.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;

namespace {

// A value sent after waiting `after` since the previous step.
struct Step {
    Duration after;
    int value;
};

using Deliveries = std::vector<std::pair<int, Duration>>;

// Runs the schedule through one throttle and records what came out and when.
template <class MakeThrottle>
Deliveries run(const std::vector<Step>& steps, MakeThrottle make, std::size_t* timersWhenQuiet = nullptr) {
    // Each call gets a fresh runtime, so both throttles in a comparison start from the same clock.
    vtl::testing::TestRuntime runtime;
    ManualClock& clock = runtime.clock;
    ManualExecutor& exec = runtime.exec;
    Subject<int> subject;
    Deliveries seen;
    // Times are kept relative to this start, so deliveries from two separate runtimes can be
    // compared.
    const TimePoint start = clock.continuousNow();
    auto c = make(subject.publisher(), exec, clock).sink([&](const int& v) {
        seen.emplace_back(v, clock.continuousNow() - start);
    });
    for (const auto& step : steps) {
        // Advancing the executor moves the clock and fires any timer that falls due before the
        // next value is sent.
        exec.advance(step.after);
        subject.send(step.value);
    }
    // One second is well past the 50ms window, so every held value has been delivered before
    // timers are counted.
    exec.advance(1s);
    if (timersWhenQuiet) *timersWhenQuiet = exec.pendingTimers();
    return seen;
}

}  // namespace

TEST(ThrottleLatestWithClock, DeliversExactlyWhatTheTimerOnlyThrottleDelivers) {
    const std::vector<std::vector<Step>> schedules{
        {{0ms, 1}},
        {{0ms, 1}, {0ms, 2}, {0ms, 3}},
        {{0ms, 1}, {10ms, 2}, {100ms, 3}},
        {{0ms, 1}, {10ms, 2}, {45ms, 3}, {10ms, 4}},                    // a held value opens a window of its own
        {{0ms, 1}, {50ms, 2}, {50ms, 3}, {49ms, 4}, {1ms, 5}},          // values on the window edges
        {{0ms, 1}, {1s, 2}, {1s, 3}, {20ms, 4}, {20ms, 5}, {20ms, 6}},  // a tick a second, then a burst
    };
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        SCOPED_TRACE(i);
        // The timer-only throttle sets the expected deliveries.
        const Deliveries expected = run(schedules[i], [](Publisher<int> p, Executor& e, const Clock&) {
            return throttleLatest(std::move(p), e, 50ms);
        });
        // The 99 makes the check fail if run never writes the count.
        std::size_t timersLeft = 99;
        const Deliveries actual = run(
            schedules[i],
            [](Publisher<int> p, Executor& e, const Clock& c) { return throttleLatest(std::move(p), e, c, 50ms); },
            &timersLeft);
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(timersLeft, 0u) << "nothing is held, so no timer may wait";
    }
}

TEST(ThrottleLatestWithClock, ALoneValuePerIntervalArmsNoTimerAndCancelDropsTheHeldValue) {
    vtl::testing::TestRuntime runtime;
    ManualClock& clock = runtime.clock;
    ManualExecutor& exec = runtime.exec;
    Subject<int> subject;
    std::vector<int> seen;
    auto c = throttleLatest(subject.publisher(), exec, clock, 50ms).sink([&](const int& v) { seen.push_back(v); });
    // With a second between values, each value opens a window of its own and goes out at once, so
    // no timer is armed.
    for (int v = 1; v <= 3; ++v) {
        if (v > 1) exec.advance(1s);
        subject.send(v);
        EXPECT_EQ(exec.pendingTimers(), 0u);
    }
    exec.advance(10ms);
    subject.send(4);  // within the window of 3: held until it ends
    EXPECT_EQ(exec.pendingTimers(), 1u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Cancelling drops the held 4 along with its timer; the second that follows proves neither is
    // delivered.
    c.cancel();
    exec.advance(1s);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(exec.pendingTimers(), 0u);
}
