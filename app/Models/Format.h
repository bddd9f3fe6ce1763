#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/Clock.h"

namespace vtl::format {

// Every figure the views show, as text: the strip, the pages, the mini widget and the strip's
// sizer all write their numbers here. Numbers are written without a locale (a period as the
// decimal separator, no grouping), byte units are powers of 1024 and never translated, a whole
// number is the nearest one with halves away from zero, and a missing or unusable value (absent,
// not a number, infinite) is the dash.

inline constexpr const char* kDash = "\u2014";

// The units of the figures, for a control that shows a value of its own in one.
namespace unit {
inline constexpr std::string_view percent = "%";
inline constexpr std::string_view celsius = "\u00B0C";
inline constexpr std::string_view rpm = "RPM";
inline constexpr std::string_view minutes = "min";
}  // namespace unit

// ---- Shares ----

// A fraction as a whole percentage directly followed by "%" (0.424 gives "42%").
std::string percent(std::optional<double> fraction);
// The same with a space before "%" ("42 %"), as the CPU, GPU and fan pages show it.
std::string spacedPercent(std::optional<double> fraction);
// A share already rounded to a whole percentage, directly followed by "%" ("63%"); none is the
// dash.
std::string wholePercent(std::optional<long long> percent);
// A fraction cut toward zero to a whole percentage ("1.239" gives "123%").
std::string truncatedPercent(double fraction);
// A fraction as the fixed-point "%.0f%%" writes it: a tie goes to the even neighbour as the
// binary value lies (0.125 gives "12%", where `percent` gives "13%").
std::string fixedPercent(double fraction);
// A process's CPU share (1.0 = one core busy): the dash at or below 0 and for no number, one
// decimal below 10 % ("3.4%"), the whole percentage from there ("153%").
std::string processorShare(double share);

// ---- Clocks and temperatures ----

// A clock in MHz: 0 or less is the dash; below 1000 the whole MHz ("600 MHz"), from 1000 on the
// GHz with two decimals ("3.20 GHz"). 1000 is compared before rounding (999.6 gives "1000 MHz").
std::string clock(std::optional<double> mhz);
// A temperature in °C as a whole number, a space and "°C" ("55 °C").
std::string temperature(std::optional<double> celsius);
// The strip's form without the space ("46°C"); `fallback` unchanged when there is none.
std::string compactTemperature(std::optional<double> celsius, std::string_view fallback);
// A fan's speed: the whole number, a space and "RPM" ("1200 RPM"); the dash when unknown.
std::string rpm(long long rpm);
std::string rpm(std::optional<int> rpm);

// ---- Electricity ----

// A charge in mAh ("4811 mAh").
std::string milliampHours(long long mAh);
// A capacity and its share of the design capacity (at least 1), the share a whole percentage
// ("6330 mAh (104%)").
std::string capacityOfDesign(long long mAh, long long designMAh);
// A current in mA, signed as measured ("-1434 mA").
std::string milliamps(long long mA);
// A voltage given in millivolts, in volts with two decimals ("12.37 V").
std::string volts(long long millivolts);
// The power of a voltage and a current whichever way it flows, in watts with one decimal
// ("17.7 W").
std::string powerDraw(long long millivolts, long long milliamps);

// ---- Sizes ----

// Whole megabytes below 1 GiB ("512 MB"), from there gigabytes with one decimal ("1.5 GB"); the
// test against 1 GiB comes before rounding.
std::string megabytes(std::uint64_t bytes);
// The same for a signed change ("-1.5 GB", "-1 MB").
std::string signedMegabytes(std::int64_t bytes);
// Gigabytes with one decimal at any size ("0.5 GB", "16.0 GB").
std::string gigabytes(std::uint64_t bytes);
// Gigabytes with one decimal from 1 GiB on, whole megabytes below.
std::string compactSize(std::optional<std::uint64_t> bytes);
// Gigabytes with one decimal and a bare "G" ("12.3G").
std::string shortGigabytes(std::optional<std::uint64_t> bytes);
// An installed size: whole gigabytes ("24 GB"), from 1 TiB on terabytes with one decimal; 0 is
// the dash.
std::string installedSize(std::uint64_t bytes);
// A byte count in the largest unit that is at least 1: "1023 B", "1 KB", "1.0 MB", "1.00 GB",
// "1.00 TB".
std::string byteCount(std::uint64_t bytes);
// A process's resident size: the dash for 0, whole megabytes below 1 GiB with a bare "M"
// ("512M"), from there gigabytes with one decimal and a bare "G" ("1.5G"); the test against
// 1 GiB comes before rounding.
std::string shortSize(std::uint64_t bytes);

// ---- Rates ----

// A disk's throughput: "0 B/s" for nothing moving, whole kilobytes below 1 MiB/s, megabytes with
// one decimal from there; none (the rate unknown) is the dash.
std::string diskThroughput(std::optional<double> bytesPerSecond);
// A network rate in the largest unit that is at least 1: "1023 B/s", "1 KB/s", "1.0 MB/s",
// "1.00 GB/s".
std::string networkRate(std::optional<double> bytesPerSecond);
// The strip's short form: "512K", "3.5M", "42M", "123M" (tenths below 10 MiB/s, whole megabytes
// from there, cut rather than rounded from 100 on and below 1 MiB/s).
std::string compactThroughput(double bytesPerSecond);
// Operations per second as a whole number ("13 IOPS").
std::string operationsPerSecond(double perSecond);
// A memory's transfer rate ("6400 MT/s").
std::string megatransfers(long long perSecond);

// ---- Durations and times ----

// Minutes as "45 min", "1 h", "2 h 15 min".
std::string minutes(int minutes);
// The whole minutes of a time in seconds, cut toward zero ("899" gives "14 min").
std::string elapsedMinutes(double seconds);
// Seconds with one decimal ("2.4 s").
std::string elapsedSeconds(double seconds);
// How long ago `date` was, in whole seconds up to 59 ("vor 12 s"), whole minutes from there
// ("vor 3 min"), in these German words whatever the language; a time after `now` counts as now.
// Both on the continuous clock: an age is what passed, whatever the wall clock did.
std::string age(TimePoint at, TimePoint now);
// How long ago, in the words of `locale` with short units ("12 sec. ago", "vor 12 Sek.",
// "3 min. ago"): whole seconds under a minute, whole minutes under an hour, whole hours under a
// day, then whole days; a negative age counts as now. `locale` is a POSIX or ICU name ("de_DE");
// "C" and "POSIX" speak English. ICU words it, as nothing else at hand does.
std::string relativeAge(std::chrono::seconds age, std::string_view locale);
// The local time of day as "HH:MM:SS".
std::string timeOfDay(WallTime time);

// ---- Numbers ----

// A control's value in its unit: the nearest whole number, a space and the unit ("90 \u00B0C",
// "4500 RPM"); the dash for a value no 64-bit integer holds.
std::string quantity(double value, std::string_view unit);
// The nearest whole number, halves away from zero, written out whole however large ("1e20"
// gives "100000000000000000000").
std::string wholeNumber(double value);

// The nearest whole number, halves away from zero; values beyond the 64-bit range are held at
// its ends.
long long rounded(double value);
// The whole part, cut toward zero, held to the 64-bit range like `rounded`.
long long truncated(double value);

}  // namespace vtl::format
