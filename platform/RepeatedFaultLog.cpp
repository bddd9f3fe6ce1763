/*
 * Turns a stream of failure and success reports into rate-limited log lines, all state under one
 * mutex. failedWith opens a spell at its first failure and says it through sayFailure only if
 * kSummaryEvery has passed since lastSaid_. Later failures of a said spell are batched into one
 * count line per kSummaryEvery. succeeded closes the spell: a said spell gets a recovery line, and
 * an unsaid one is added to tallies that ride with the next failure line or are said alone once
 * the interval allows.
 */
#include "platform/RepeatedFaultLog.h"

#include <cmath>

namespace vtl {

RepeatedFaultLog::RepeatedFaultLog(Logger log, const Clock& clock, std::string what, std::string failure)
    : log_(std::move(log)), clock_(clock), what_(std::move(what)), failure_(std::move(failure)) {}

bool RepeatedFaultLog::isFailing() const {
    std::lock_guard lock(mutex_);
    return since_.has_value();
}

std::string RepeatedFaultLog::counted(std::uint64_t n) const {
    // With the default noun, counted(1) gives "1 failure" and counted(3) gives "3 failures".
    return fmt::format("{} {}{}", n, failure_, n == 1 ? "" : "s");
}

void RepeatedFaultLog::sayFailure(const std::string& message, TimePoint now) {
    // Unsaid spells are folded into this line and then cleared, so each is reported once.
    if (unsaidSpells_ == 0) {
        log_.error("{}", message);
    } else {
        log_.error("{} (before it, {} in {} spell{} over {} s, each recovered)", message, counted(unsaidFailures_),
                   unsaidSpells_, unsaidSpells_ == 1 ? "" : "s", std::llround(toSeconds(now - unsaidSince_)));
        unsaidSpells_ = unsaidFailures_ = 0;
    }
    said_ = true;
    // lastLine_ restarts this spell's count interval; lastSaid_ holds off the next spell's pair
    // for kSummaryEvery.
    lastLine_ = now;
    lastSaid_ = now;
    unreported_ = 0;
}

void RepeatedFaultLog::failedWith(std::string message) {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.continuousNow();
    // An empty lastSaid_ lets the first failure through at once. If the last line was said at 0 s,
    // a spell starting at 30 s is only counted; one of its failures at 60 s is said.
    const bool mayStartAPair = !lastSaid_ || now - *lastSaid_ >= kSummaryEvery;
    if (!since_) {
        since_ = now;
        total_ = 1;
        said_ = false;
        if (mayStartAPair) sayFailure(message, now);
        return;
    }
    ++total_;
    if (!said_) {
        // A spell begun too soon after the last one said, that lasts: said once it may be.
        if (mayStartAPair) sayFailure(message, now);
        return;
    }
    ++unreported_;
    // If lastLine_ is at 0 s and failures come every 10 s, the line at 60 s counts the six since.
    if (now - lastLine_ < kSummaryEvery) return;
    log_.error("{} still failing: {} more times in the last {} s; latest: {}", what_, unreported_,
               std::llround(toSeconds(now - lastLine_)), message);
    lastLine_ = now;
    unreported_ = 0;
}

void RepeatedFaultLog::succeeded() {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.continuousNow();
    if (since_) {
        if (said_) {
            log_.notice("{} recovered after {} in {} s", what_, counted(total_),
                        std::llround(toSeconds(now - *since_)));
        } else {
            // The span of the later summary starts at the first unsaid spell.
            if (unsaidSpells_ == 0) unsaidSince_ = *since_;
            ++unsaidSpells_;
            unsaidFailures_ += total_;
        }
        since_.reset();
    }
    // Spells that came and went unsaid are counted once the next line may be said.
    if (unsaidSpells_ > 0 && (!lastSaid_ || now - *lastSaid_ >= kSummaryEvery)) {
        log_.error("{} failed and recovered {} time{} over {} s ({})", what_, unsaidSpells_,
                   unsaidSpells_ == 1 ? "" : "s", std::llround(toSeconds(now - unsaidSince_)),
                   counted(unsaidFailures_));
        unsaidSpells_ = unsaidFailures_ = 0;
        lastSaid_ = now;
    }
}

}  // namespace vtl
