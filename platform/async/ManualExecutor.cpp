#include "platform/async/ManualExecutor.h"

#include <optional>

namespace vtl {

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(work));
}

TimerId ManualExecutor::postAfter(Duration delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    TimePoint at = clock_.continuousNow() + (delay.count() > 0 ? delay : Duration(0));
    timers_.emplace(std::make_pair(at, id), std::move(work));
    deadlines_.emplace(id, at);
    return id;
}

void ManualExecutor::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    timers_.erase({it->second, id});
    deadlines_.erase(it);
}

bool ManualExecutor::runOne() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (!ready_.empty()) {
            work = std::move(ready_.front());
            ready_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first.first <= clock_.continuousNow()) {
            auto it = timers_.begin();
            work = std::move(it->second);
            deadlines_.erase(it->first.second);
            timers_.erase(it);
        } else {
            return false;
        }
    }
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
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

}  // namespace vtl
