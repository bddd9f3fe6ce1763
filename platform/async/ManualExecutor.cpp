/*
 * Lets a test drive the main thread by hand: post and postAfter only queue under the mutex. runOne
 * runs one ready item, or else one timer due at the manual clock's time, outside the lock.
 * advanceTo steps the clock from deadline to deadline.
 */
#include "platform/async/ManualExecutor.h"

#include <optional>

namespace vtl {

ManualExecutor::~ManualExecutor() {
    // Coroutines still waiting here are destroyed, not left behind.
    dropUnrunWork(mutex_, ready_, timers_);
}

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

TimerId ManualExecutor::postAfter(Duration delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    return timers_.add(clock_.continuousNow(), delay, std::move(work));
}

void ManualExecutor::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

bool ManualExecutor::runOne() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (!ready_.empty()) {
            work = std::move(ready_.front());
            ready_.pop_front();
        } else if (auto due = timers_.takeDue(clock_.continuousNow())) {
            work = std::move(*due);
        } else {
            return false;
        }
    }
    // Run outside the lock, so the work can post or cancel on this executor.
    work();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t n = 0;
    while (runOne()) ++n;
    return n;
}

void ManualExecutor::advance(Duration d) { advanceTo(clock_.continuousNow() + d); }

void ManualExecutor::advanceTo(TimePoint target) {
    // With timers at +1 s and +3 s, advance(5 s) moves the clock to +1 and fires, then to +3 and
    // fires, then to +5. Each timer sees its own time, and one set meanwhile within the target is
    // met too.
    runUntilIdle();
    for (;;) {
        std::optional<TimePoint> next = nextDeadline();
        if (!next || *next > target) break;
        clock_.advanceTo(*next);
        runUntilIdle();
    }
    clock_.advanceTo(target);
    runUntilIdle();
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<TimePoint> ManualExecutor::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return timers_.nextDeadline();
}

}  // namespace vtl
