#pragma once
// The timers of a main executor on the continuous clock: earliest deadline first and, at
// equal deadlines, in posting order. Not locked: each executor guards it with its own mutex.
#include <functional>
#include <map>
#include <optional>
#include <utility>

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

  private:
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
    std::map<TimerId, TimePoint> deadlines_;
    TimerId nextId_ = 1;
};

}  // namespace vtl
