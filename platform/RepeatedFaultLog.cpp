#include "platform/RepeatedFaultLog.h"

#include <cmath>

namespace vtl {

RepeatedFaultLog::RepeatedFaultLog(Logger log, const Clock& clock, std::string what)
    : log_(std::move(log)), clock_(clock), what_(std::move(what)) {}

bool RepeatedFaultLog::isFailing() const {
    std::lock_guard lock(mutex_);
    return since_.has_value();
}

void RepeatedFaultLog::failedWith(std::string message) {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.continuousNow();
    if (!since_) {
        since_ = now;
        lastLine_ = now;
        total_ = 1;
        unreported_ = 0;
        log_.error("{}", message);
        return;
    }
    ++total_;
    ++unreported_;
    if (now - lastLine_ < kSummaryEvery) return;
    log_.error("{} still failing: {} more times in the last {} s; latest: {}", what_, unreported_,
               std::llround(toSeconds(now - lastLine_)), message);
    lastLine_ = now;
    unreported_ = 0;
}

void RepeatedFaultLog::succeeded() {
    std::lock_guard lock(mutex_);
    if (!since_) return;
    log_.notice("{} recovered after {} failure{} in {} s", what_, total_, total_ == 1 ? "" : "s",
                std::llround(toSeconds(clock_.continuousNow() - *since_)));
    since_.reset();
}

}  // namespace vtl
