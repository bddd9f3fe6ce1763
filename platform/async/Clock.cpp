#include "platform/async/Clock.h"

#include <ctime>

#include <fmt/format.h>

namespace vtl {

std::string utcStamp(WallTime t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%dT%H%M%SZ", &tm);
    return out;
}

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

TimePoint SystemClock::continuousNow() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return TimePoint(Duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

std::string iso8601UTC(WallTime t) {
    auto secs = std::time_t(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

}  // namespace vtl
