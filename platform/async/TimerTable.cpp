/*
 * Keeps timers in two maps that must stay in step: timers_ is keyed by (deadline, id), so the
 * earliest comes first and equal deadlines keep posting order, and deadlines_ maps an id back to
 * its deadline so cancel() can rebuild that key. Every add and removal touches both maps.
 */
#include "platform/async/TimerTable.h"

#include <algorithm>

namespace vtl {

TimerId TimerTable::add(TimePoint now, Duration delay, std::function<void()> work) {
    const TimerId id = nextId_++;
    // A negative delay is clamped, so add(now=10s, delay=-5s) files the timer at 10s, and
    // takeDue(10s) returns it.
    const TimePoint at = now + std::max(delay, Duration(0));
    timers_.emplace(std::make_pair(at, id), std::move(work));
    deadlines_.emplace(id, at);
    return id;
}

void TimerTable::cancel(TimerId id) {
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    timers_.erase({it->second, id});
    deadlines_.erase(it);
}

std::optional<std::function<void()>> TimerTable::takeDue(TimePoint now) {
    auto it = timers_.begin();
    // Looks only at the first entry, so one call takes at most one timer; the caller loops until
    // it gets nullopt.
    if (it == timers_.end() || it->first.first > now) return std::nullopt;
    auto work = std::move(it->second);
    deadlines_.erase(it->first.second);
    timers_.erase(it);
    return work;
}

std::optional<TimePoint> TimerTable::nextDeadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

std::vector<std::function<void()>> TimerTable::takeAll() {
    std::vector<std::function<void()>> all;
    all.reserve(timers_.size());
    for (auto& [key, work] : timers_) all.push_back(std::move(work));
    timers_.clear();
    deadlines_.clear();
    return all;
}

void dropUnrunWork(std::mutex& mutex, std::deque<std::function<void()>>& posted, TimerTable& timers) {
    // Repeats because destroying the taken work may post or add timers again. Each round's work is
    // destroyed at the end of the loop body, after the lock is released.
    for (;;) {
        std::deque<std::function<void()>> work;
        std::vector<std::function<void()>> timed;
        {
            std::lock_guard lock(mutex);
            work.swap(posted);
            timed = timers.takeAll();
        }
        if (work.empty() && timed.empty()) return;
    }
}

}  // namespace vtl
