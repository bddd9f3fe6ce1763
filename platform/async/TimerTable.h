#pragma once
// The timers of a main executor on the continuous clock: earliest deadline first and, at
// equal deadlines, in posting order. Not locked: each executor guards it with its own mutex.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/Executor.h"

namespace vtl {

class TimerTable {
  public:
    // A timer due `delay` after `now`; a negative delay counts as none.
    TimerId add(TimePoint now, Duration delay, std::function<void()> work);
    void cancel(TimerId id);
    // The earliest timer's work, taken out of the table, if it is due at `now`.
    std::optional<std::function<void()>> takeDue(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;
    std::size_t size() const { return timers_.size(); }
    // Every timer's work, taken out of the table. Ids are not reused.
    std::vector<std::function<void()>> takeAll();

  private:
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, TimePoint> deadlines_;
    TimerId nextId_ = 1;
};

// What a main executor that ends never ran (its posted work, guarded by `mutex`, and its
// timers) is destroyed here, outside the lock, until none is left: a coroutine that work was to
// resume is destroyed with it (Resumption), and what that frees may post or cancel meanwhile.
void dropUnrunWork(std::mutex& mutex, std::deque<std::function<void()>>& posted, TimerTable& timers);

}  // namespace vtl
