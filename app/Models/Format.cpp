#include "Models/Format.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace vtl::format {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

bool usable(std::optional<double> v) { return v && std::isfinite(*v); }

// Whole megabytes, rounded half away from zero; a value no integer holds is written as it is.
std::string wholeMB(double mib) { return fmt::format("{:.0f} MB", std::round(mib) + 0.0); }

}  // namespace

namespace {

// A whole number as a long long, held at its ends where it lies beyond them.
long long saturated(double whole) {
    if (whole >= 9.2e18) return std::numeric_limits<long long>::max();
    if (whole <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(whole);
}

}  // namespace

long long rounded(double v) { return saturated(std::round(v)); }

long long truncated(double v) { return saturated(std::trunc(v)); }

std::string percent(std::optional<double> fraction) {
    if (!usable(fraction)) return kDash;
    return fmt::format("{}%", rounded(*fraction * 100));
}

std::string spacedPercent(std::optional<double> fraction) {
    if (!usable(fraction)) return kDash;
    return fmt::format("{} %", rounded(*fraction * 100));
}

std::string clock(std::optional<double> mhz) {
    if (!usable(mhz) || !(*mhz > 0)) return kDash;
    if (*mhz < 1000) return fmt::format("{:.0f} MHz", std::round(*mhz));
    return fmt::format("{:.2f} GHz", *mhz / 1000);
}

std::string temperature(std::optional<double> celsius) {
    if (!usable(celsius)) return kDash;
    return fmt::format("{} \u00B0C", rounded(*celsius));
}

std::string compactTemperature(std::optional<double> celsius, std::string_view fallback) {
    if (!usable(celsius)) return std::string(fallback);
    return fmt::format("{}\u00B0C", rounded(*celsius));
}

std::string megabytes(std::uint64_t bytes) {
    const double mib = double(bytes) / kMiB;
    if (mib >= 1024) return fmt::format("{:.1f} GB", mib / 1024);
    return wholeMB(mib);
}

std::string signedMegabytes(std::int64_t bytes) {
    const double mib = double(bytes) / kMiB;
    if (std::abs(mib) >= 1024) return fmt::format("{:.1f} GB", mib / 1024);
    return wholeMB(mib);
}

std::string gigabytes(std::uint64_t bytes) { return fmt::format("{:.1f} GB", double(bytes) / kGiB); }

std::string compactSize(std::optional<std::uint64_t> bytes) {
    if (!bytes) return kDash;
    if (double(*bytes) / kGiB >= 1) return gigabytes(*bytes);
    return wholeMB(double(*bytes) / kMiB);
}

std::string shortGigabytes(std::optional<std::uint64_t> bytes) {
    if (!bytes) return kDash;
    return fmt::format("{:.1f}G", double(*bytes) / kGiB);
}

std::string installedSize(std::uint64_t bytes) {
    if (bytes == 0) return kDash;
    const double gib = double(bytes) / kGiB;
    if (gib >= 1024) return fmt::format("{:.1f} TB", gib / 1024);
    return fmt::format("{:.0f} GB", gib);
}

std::string byteCount(std::uint64_t bytes) {
    const double kb = double(bytes) / kKiB;
    if (kb < 1) return fmt::format("{} B", bytes);
    const double mb = kb / 1024;
    if (mb < 1) return fmt::format("{:.0f} KB", kb);
    const double gb = mb / 1024;
    if (gb < 1) return fmt::format("{:.1f} MB", mb);
    const double tb = gb / 1024;
    if (tb < 1) return fmt::format("{:.2f} GB", gb);
    return fmt::format("{:.2f} TB", tb);
}

std::string diskThroughput(double v) {
    if (std::isnan(v)) return kDash;
    if (v <= 0) return "0 B/s";
    if (!std::isfinite(v)) return kDash;
    if (v / kMiB >= 1) return fmt::format("{:.1f} MB/s", v / kMiB);
    return fmt::format("{:.0f} KB/s", v / kKiB);
}

std::string networkRate(std::optional<double> v) {
    if (!usable(v)) return kDash;
    double x = *v / 1024;
    if (x < 1) return fmt::format("{} B/s", rounded(*v));
    const double kb = x;
    x = kb / 1024;
    if (x < 1) return fmt::format("{:.0f} KB/s", kb);
    const double mb = x;
    x = mb / 1024;
    if (x < 1) return fmt::format("{:.1f} MB/s", mb);
    return fmt::format("{:.2f} GB/s", x);
}

std::string compactThroughput(double bytes) {
    if (!std::isfinite(bytes)) return kDash;
    const double m = bytes / kMiB;
    if (m >= 100) return fmt::format("{}M", truncated(m));
    if (m >= 10) return fmt::format("{:.0f}M", m);
    if (m >= 1) return fmt::format("{:.1f}M", m);
    return fmt::format("{}K", truncated(bytes / kKiB));
}

std::string operationsPerSecond(double v) {
    if (!std::isfinite(v)) return fmt::format("{} IOPS", kDash);
    return fmt::format("{} IOPS", rounded(v));
}

std::string minutes(int m) {
    if (m <= 59) return fmt::format("{} min", m);
    const int h = m / 60;
    const int r = m % 60;
    if (r == 0) return fmt::format("{} h", h);
    return fmt::format("{} h {} min", h, r);
}

std::string age(WallTime date, WallTime now) {
    const auto s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - date).count());
    if (s <= 59) return fmt::format("vor {} s", s);
    return fmt::format("vor {} min", s / 60);
}

std::string timeOfDay(WallTime time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace vtl::format
