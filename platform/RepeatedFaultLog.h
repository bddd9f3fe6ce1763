#pragma once
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/async/Clock.h"

namespace vtl {

// The log of one kind of failure that may come back on every tick (a file that keeps
// answering EIO). A spell of failures is said twice: its first failure as it comes, and the
// first success after it; while it goes on, one line with the count at most once per
// kSummaryEvery. A source that fails and recovers every few seconds says at most one such pair
// per kSummaryEvery: a spell that begins within kSummaryEvery of the last one said is only
// counted, and the count said with the next line, or on its own at a success once
// kSummaryEvery has passed. Thread-safe.
class RepeatedFaultLog {
  public:
    static constexpr Duration kSummaryEvery = std::chrono::seconds(60);

    // `what` names the fault in the count and recovery lines ("host_processor_info");
    // `failure` is what one fault is called there (a read that hangs says "hang").
    RepeatedFaultLog(Logger log, const Clock& clock, std::string what, std::string failure = "failure");

    template <class... A>
    void failed(fmt::format_string<A...> f, A&&... a) {
        failedWith(fmt::format(f, std::forward<A>(a)...));
    }
    void succeeded();
    // Whether the last outcome was a failure, said or not.
    bool isFailing() const;

  private:
    void failedWith(std::string message);
    void sayFailure(const std::string& message, TimePoint now);
    std::string counted(std::uint64_t n) const;

    Logger log_;
    const Clock& clock_;
    std::string what_;
    std::string failure_;
    mutable std::mutex mutex_;
    std::optional<TimePoint> since_;  // the first failure of the current spell
    bool said_ = false;               // whether the current spell's failure was said
    TimePoint lastLine_{};            // the last line of the current spell
    std::uint64_t total_ = 0;
    std::uint64_t unreported_ = 0;
    // When the last spell was said (or the last count of unsaid ones): the next one is said
    // only kSummaryEvery later.
    std::optional<TimePoint> lastSaid_;
    // Spells that ended unsaid since the last line, their failures, and when the first began.
    std::uint64_t unsaidSpells_ = 0;
    std::uint64_t unsaidFailures_ = 0;
    TimePoint unsaidSince_{};
};

}  // namespace vtl
