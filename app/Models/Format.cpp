/*
 * Turns raw readings into display text. Each function checks its input and maps absent, NaN or
 * infinite values to the dash, or to a fixed text. It then picks a unit by comparing the unscaled
 * value against a power-of-1024 or decimal threshold, and formats with fmt. Whole numbers go
 * through std::round or std::trunc and the saturating conversion, while "{:.Nf}" fields round as
 * fmt's fixed notation does. The functions keep no state. relativeAge alone calls ICU: it opens
 * and closes a formatter on every call and falls back to an English phrase when ICU fails.
 */
#include "Models/Format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <fmt/format.h>

namespace vtl::format {

namespace {

// Binary units: KiB, MiB and GiB. The sizes and rates below divide by these.
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// False for absent, NaN and infinite values, which the callers turn into the dash.
bool usable(std::optional<double> v) { return v && std::isfinite(*v); }

// Whole megabytes, rounded half away from zero; a value no integer holds is written as it is.
std::string wholeMB(double mib) { return wholeNumber(mib) + " MB"; }

// The whole part, cut toward zero, written as it is however large.
std::string wholePart(double v) { return fmt::format("{:.0f}", std::trunc(v) + 0.0); }

}  // namespace

namespace {

// A whole number as a long long, held at its ends where it lies beyond them.
long long saturated(double whole) {
    // From ±9.2e18 on, a little inside ±2^63, values are pinned to the limit, infinities included,
    // so the cast below gets no finite value beyond the range.
    if (whole >= 9.2e18) return std::numeric_limits<long long>::max();
    if (whole <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(whole);
}

}  // namespace

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long rounded(double v) { return saturated(std::round(v)); }

// + 0.0 writes -0 as 0.
std::string wholeNumber(double v) { return fmt::format("{:.0f}", std::round(v) + 0.0); }

std::string quantity(double value, std::string_view unit) {
    const double r = std::round(value);
    // 2^63: the first value a 64-bit integer cannot hold.
    if (!std::isfinite(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0) return kDash;
    return fmt::format("{} {}", static_cast<long long>(r), unit);
}

long long truncated(double v) { return saturated(std::trunc(v)); }

std::string percent(std::optional<double> fraction) {
    if (!usable(fraction)) return kDash;
    return fmt::format("{}%", rounded(*fraction * 100));
}

std::string spacedPercent(std::optional<double> fraction) {
    if (!usable(fraction)) return kDash;
    return fmt::format("{} %", rounded(*fraction * 100));
}

std::string wholePercent(std::optional<long long> percent) {
    if (!percent) return kDash;
    return fmt::format("{}%", *percent);
}

// Cut rather than rounded: 0.999 scales to 99.9 and so gives "99%".
std::string truncatedPercent(double fraction) { return wholePart(fraction * 100) + "%"; }

std::string fixedPercent(double fraction) { return fmt::format("{:.0f}%", fraction * 100); }

std::string processorShare(double share) {
    if (!std::isfinite(share) || share <= 0) return kDash;
    const double p = share * 100;
    // The test comes before formatting: 9.96 stays in this branch and prints "10.0%".
    if (p < 10) return fmt::format("{:.1f}%", p);
    return fmt::format("{}%", rounded(p));
}

std::string clock(std::optional<double> mhz) {
    // The negated comparison sends zero and negatives to the dash. NaN and infinities were already
    // caught by usable.
    if (!usable(mhz) || !(*mhz > 0)) return kDash;
    // Rounded before formatting so that halves go away from zero: 600.5 gives "601 MHz", where
    // {:.0f} alone would give "600".
    if (*mhz < 1000) return fmt::format("{:.0f} MHz", std::round(*mhz));
    return fmt::format("{:.2f} GHz", *mhz / 1000);
}

std::string temperature(std::optional<double> celsius) {
    if (!usable(celsius)) return kDash;
    return fmt::format("{} {}", rounded(*celsius), unit::celsius);
}

std::string compactTemperature(std::optional<double> celsius, std::string_view fallback) {
    if (!usable(celsius)) return std::string(fallback);
    return fmt::format("{}{}", rounded(*celsius), unit::celsius);
}

std::string rpm(long long rpm) { return fmt::format("{} {}", rpm, unit::rpm); }

std::string rpm(std::optional<int> rpm) { return rpm ? format::rpm(*rpm) : std::string(kDash); }

std::string milliampHours(long long mAh) { return fmt::format("{} mAh", mAh); }

std::string capacityOfDesign(long long mAh, long long designMAh) {
    // 6330 over 6080 is about 1.041, which percent rounds and writes as "104%".
    return fmt::format("{} ({})", milliampHours(mAh), percent(double(mAh) / double(designMAh)));
}

std::string milliamps(long long mA) { return fmt::format("{} mA", mA); }

std::string volts(long long millivolts) { return fmt::format("{:.2f} V", double(millivolts) / 1000.0); }

std::string powerDraw(long long millivolts, long long milliamps) {
    // Millivolts times milliamps is microwatts: 12370 × -1434 = -17738580 µW, made positive and
    // scaled to "17.7 W".
    return fmt::format("{:.1f} W", std::abs(double(millivolts) * double(milliamps) / 1e6));
}

std::string megabytes(std::uint64_t bytes) {
    const double mib = double(bytes) / kMiB;
    // The test uses the unrounded MiB: 1023.6 MiB stays here and prints "1024 MB".
    if (mib >= 1024) return fmt::format("{:.1f} GB", mib / 1024);
    return wholeMB(mib);
}

std::string signedMegabytes(std::int64_t bytes) {
    const double mib = double(bytes) / kMiB;
    // The magnitude picks the unit, so a loss beyond 1 GiB also reads in GB and keeps its sign.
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
    // Below 1 KiB the exact integer is written, not the double.
    if (kb < 1) return fmt::format("{} B", bytes);
    const double mb = kb / 1024;
    // Each step divides the previous unit by 1024. For example, 1536 bytes gives kb 1.5 and prints
    // "2 KB".
    if (mb < 1) return fmt::format("{:.0f} KB", kb);
    const double gb = mb / 1024;
    if (gb < 1) return fmt::format("{:.1f} MB", mb);
    const double tb = gb / 1024;
    if (tb < 1) return fmt::format("{:.2f} GB", gb);
    return fmt::format("{:.2f} TB", tb);
}

std::string shortSize(std::uint64_t bytes) {
    if (bytes == 0) return kDash;
    const double mib = double(bytes) / kMiB;
    if (mib < 1024) return fmt::format("{}M", rounded(mib));
    return fmt::format("{:.1f}G", mib / 1024);
}

std::string diskThroughput(std::optional<double> rate) {
    if (!rate) return kDash;
    const double v = *rate;
    // NaN is handled first. Zero and negatives (even -inf) then give "0 B/s", and only after that
    // does +inf give the dash, so this order decides what -inf shows.
    if (std::isnan(v)) return kDash;
    if (v <= 0) return "0 B/s";
    if (!std::isfinite(v)) return kDash;
    if (v / kMiB >= 1) return fmt::format("{:.1f} MB/s", v / kMiB);
    // 524288 bytes/s is 0.5 MiB, so it lands here as "512 KB/s".
    return fmt::format("{:.0f} KB/s", v / kKiB);
}

std::string networkRate(std::optional<double> v) {
    if (!usable(v)) return kDash;
    double x = *v / 1024;
    // Below 1 KiB the byte count is rounded half away from zero rather than fixed-formatted.
    if (x < 1) return fmt::format("{} B/s", rounded(*v));
    const double kb = x;
    x = kb / 1024;
    if (x < 1) return fmt::format("{:.0f} KB/s", kb);
    const double mb = x;
    x = mb / 1024;
    // For example, 3 MiB/s gives kb 3072 and mb 3, printed as "3.0 MB/s".
    if (x < 1) return fmt::format("{:.1f} MB/s", mb);
    return fmt::format("{:.2f} GB/s", x);
}

std::string compactThroughput(double bytes) {
    if (!std::isfinite(bytes)) return kDash;
    const double m = bytes / kMiB;
    // From 100 on the digits are cut: 123.9 gives "123M". Between 10 and 100 they round, so 99.7
    // gives "100M".
    if (m >= 100) return fmt::format("{}M", truncated(m));
    if (m >= 10) return fmt::format("{:.0f}M", m);
    if (m >= 1) return fmt::format("{:.1f}M", m);
    // 524800 bytes/s is 512.5 KiB, which is cut to "512K".
    return fmt::format("{}K", truncated(bytes / kKiB));
}

std::string operationsPerSecond(double v) {
    if (!std::isfinite(v)) return fmt::format("{} IOPS", kDash);
    return fmt::format("{} IOPS", rounded(v));
}

std::string megatransfers(long long perSecond) { return fmt::format("{} MT/s", perSecond); }

std::string minutes(int m) {
    // Zero and negative counts also fall here and read as minutes.
    if (m <= 59) return fmt::format("{} min", m);
    const int h = m / 60;
    const int r = m % 60;
    if (r == 0) return fmt::format("{} h", h);
    // For example, 135 gives h 2 and r 15, written as "2 h 15 min".
    return fmt::format("{} h {} min", h, r);
}

std::string elapsedMinutes(double seconds) { return fmt::format("{} {}", wholePart(seconds / 60), unit::minutes); }

std::string elapsedSeconds(double seconds) { return fmt::format("{:.1f} s", seconds); }

std::string age(TimePoint at, TimePoint now) {
    // duration_cast cuts toward zero, and a negative span (a future time) is then clamped to 0.
    const auto s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
    if (s <= 59) return fmt::format("vor {} s", s);
    // Integer division: 119 s shows "vor 1 min".
    return fmt::format("vor {} min", s / 60);
}

std::string relativeAge(std::chrono::seconds age, std::string_view locale) {
    const long long s = std::max<long long>(0, age.count());
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    const char* shortUnit = "s";
    long long count = s;
    // The largest unit comes first, with the count cut down: 7199 s is under 7200, so it shows 1
    // hour.
    if (s >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        shortUnit = "d";
        count = s / 86400;
    } else if (s >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        shortUnit = "h";
        count = s / 3600;
    } else if (s >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        shortUnit = "min";
        count = s / 60;
    }
    // "C" has no words of its own: English.
    const std::string name = locale == "C" || locale == "POSIX" || locale.empty() ? "en" : std::string(locale);
    UErrorCode status = U_ZERO_ERROR;
    // A new formatter is opened on each call. If opening fails, the status stays failed and the
    // English fallback below is used.
    URelativeDateTimeFormatter* formatter =
        ureldatefmt_open(name.c_str(), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, &status);
    // Room for 128 UTF-16 units. A longer phrase sets a failing status and so also falls back.
    std::array<UChar, 128> phrase{};
    int32_t length = 0;
    // Negative: in the past; -0.0 keeps "0 sec. ago" in the past too.
    if (U_SUCCESS(status))
        length =
            ureldatefmt_formatNumeric(formatter, -double(count), unit, phrase.data(), int32_t(phrase.size()), &status);
    // Closed whatever the status, provided one was opened.
    if (formatter) ureldatefmt_close(formatter);
    // Four bytes per UTF-16 unit is enough, since one unit yields at most three bytes and a
    // surrogate pair yields four.
    std::array<char, 4 * 128> utf8{};
    int32_t written = 0;
    if (U_SUCCESS(status) && length > 0 && length <= int32_t(phrase.size()))
        u_strToUTF8(utf8.data(), int32_t(utf8.size()), &written, phrase.data(), length, &status);
    // The fallback spells the count with the short unit: 180 s gives "3 min ago".
    if (U_FAILURE(status) || written <= 0 || written > int32_t(utf8.size()))
        return fmt::format("{} {} ago", count, shortUnit);
    return std::string(utf8.data(), std::size_t(written));
}

std::string timeOfDay(WallTime time) {
    // Broken down with localtime_r, so the process's time zone decides the hour.
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace vtl::format
