#include "platform/async/Clock.h"

#include <ctime>

namespace vtl {

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

TimePoint SystemClock::continuousNow() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return TimePoint(Duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

}  // namespace vtl
