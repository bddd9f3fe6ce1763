#pragma once
#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/async/Clock.h"

namespace vtl {

// The log of one kind of failure that may come back on every tick (a file that keeps
// answering EIO): the first failure is logged as it comes, then while the failures go on one
// line with their count at most once per kSummaryEvery, and the first success afterwards once.
// Thread-safe.
class RepeatedFaultLog {
  public:
    static constexpr Duration kSummaryEvery = std::chrono::seconds(60);

    // `what` names the fault in the count and recovery lines ("host_processor_info").
    RepeatedFaultLog(Logger log, const Clock& clock, std::string what);

    template <class... A>
    void failed(fmt::format_string<A...> f, A&&... a) {
        failedWith(fmt::format(f, std::forward<A>(a)...));
    }
    void succeeded();
    bool isFailing() const;

  private:
    void failedWith(std::string message);

    Logger log_;
    const Clock& clock_;
    std::string what_;
    mutable std::mutex mutex_;
    std::optional<TimePoint> since_;  // the first failure of the current run
    TimePoint lastLine_{};
    std::uint64_t total_ = 0;
    std::uint64_t unreported_ = 0;
};

}  // namespace vtl
