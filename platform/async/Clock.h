#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vtl {

using Duration = std::chrono::nanoseconds;

// The continuous clock counts through suspend (CLOCK_BOOTTIME on Linux).
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
};
using TimePoint = ContinuousClock::time_point;
using WallTime = std::chrono::system_clock::time_point;

inline Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }
inline double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
inline double toUnixSeconds(WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
inline WallTime fromUnixSeconds(double s) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(s)));
}
// The ISO 8601 forms of a time in UTC the program writes, each floored (a text never names a
// second or millisecond that has not begun, also before 1970):
enum class Iso8601 {
    seconds,       // "2026-03-01T12:00:00Z": logs and audit lines
    milliseconds,  // "2026-03-01T12:00:00.250Z": the history export
    compact,       // "20260301T120000Z": the basic form, in file and key names that sort by time
};
std::string iso8601UTC(WallTime t, Iso8601 form = Iso8601::seconds);

class Clock {
  public:
    virtual ~Clock() = default;
    virtual WallTime wallNow() const = 0;
    virtual TimePoint continuousNow() const = 0;
};

class SystemClock final : public Clock {
  public:
    WallTime wallNow() const override;
    TimePoint continuousNow() const override;
};

// Virtual time for tests: both clocks move only when advanced.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(WallTime wallStart = fromUnixSeconds(1'800'000'000.0),
                         TimePoint continuousStart = TimePoint(std::chrono::seconds(1000)))
        : wall_(wallStart), continuous_(continuousStart) {}
    WallTime wallNow() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    TimePoint continuousNow() const override {
        std::lock_guard lock(mutex_);
        return continuous_;
    }
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
        continuous_ += d;
    }
    // Moves the continuous clock to `t` (never backwards), the wall clock by the same amount.
    void advanceTo(TimePoint t) {
        std::lock_guard lock(mutex_);
        if (t <= continuous_) return;
        wall_ += std::chrono::duration_cast<WallTime::duration>(t - continuous_);
        continuous_ = t;
    }
    // Wall time alone may jump (the user changes the clock); the continuous clock does not.
    void setWall(WallTime t) {
        std::lock_guard lock(mutex_);
        wall_ = t;
    }

  private:
    mutable std::mutex mutex_;
    WallTime wall_;
    TimePoint continuous_;
};

}  // namespace vtl
