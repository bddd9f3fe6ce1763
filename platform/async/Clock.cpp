/*
 * Implements the real clock pair and the UTC text forms. The continuous clock reads
 * CLOCK_BOOTTIME, so it keeps counting while the machine sleeps. iso8601UTC floors the wall time
 * to milliseconds and to seconds before breaking it into calendar fields.
 */
#include "platform/async/Clock.h"

#include <ctime>

#include <fmt/format.h>

namespace vtl {

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

TimePoint SystemClock::continuousNow() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Widened to 64 bits before multiplying by a billion, so the seconds fold into one nanosecond
    // count without overflow.
    return TimePoint(Duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

std::string iso8601UTC(WallTime t, Iso8601 form) {
    namespace ch = std::chrono;
    const auto ms = ch::floor<ch::milliseconds>(t.time_since_epoch());
    // Flooring rather than truncating keeps times before 1970 right: -1500 ms gives secs -2 and
    // millis 500, so the text reads 23:59:58.500 of the day before.
    const auto secs = ch::floor<ch::seconds>(ms);
    const auto millis = (ms - secs).count();
    const auto tt = std::time_t(secs.count());
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    switch (form) {
        case Iso8601::seconds:
            return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour, tm.tm_min, tm.tm_sec);
        case Iso8601::milliseconds:
            return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
        case Iso8601::compact:
            return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                               tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    // Reached only for a value outside the enum.
    return {};
}

}  // namespace vtl
