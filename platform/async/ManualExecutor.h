#pragma once
#include <deque>
#include <mutex>
#include <optional>

#include "platform/async/Executor.h"
#include "platform/async/TimerTable.h"

namespace vtl {

// Virtual-time main executor for tests. Work posted from other threads is queued safely;
// nothing runs until the test asks.
class ManualExecutor final : public Executor {
  public:
    explicit ManualExecutor(ManualClock& clock) : clock_(clock) {}
    ~ManualExecutor() override;

    void post(std::function<void()> work) override;
    TimerId postAfter(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

    // Runs posted work and due timers until nothing is ready at the current time.
    // Returns the number of items run.
    std::size_t runUntilIdle();
    // Moves time forward by `d`, firing timers in deadline order at their own times.
    void advance(Duration d);
    void advanceTo(TimePoint t);

    std::size_t pendingTimers() const;
    std::optional<TimePoint> nextDeadline() const;
    ManualClock& clock() { return clock_; }

  private:
    bool runOne();

    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    TimerTable timers_;
};

}  // namespace vtl
