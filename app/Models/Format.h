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

// ---- Shares ----

// A fraction as a whole percentage directly followed by "%" (0.424 gives "42%").
std::string percent(std::optional<double> fraction);
// The same with a space before "%" ("42 %"), as the CPU, GPU and fan pages show it.
std::string spacedPercent(std::optional<double> fraction);

// ---- Clocks and temperatures ----

// A clock in MHz: 0 or less is the dash; below 1000 the whole MHz ("600 MHz"), from 1000 on the
// GHz with two decimals ("3.20 GHz"). 1000 is compared before rounding (999.6 gives "1000 MHz").
std::string clock(std::optional<double> mhz);
// A temperature in °C as a whole number, a space and "°C" ("55 °C").
std::string temperature(std::optional<double> celsius);
// The strip's form without the space ("46°C"); `fallback` unchanged when there is none.
std::string compactTemperature(std::optional<double> celsius, std::string_view fallback);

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

// ---- Rates ----

// A disk's throughput: "0 B/s" for nothing moving, whole kilobytes below 1 MiB/s, megabytes with
// one decimal from there.
std::string diskThroughput(double bytesPerSecond);
// A network rate in the largest unit that is at least 1: "1023 B/s", "1 KB/s", "1.0 MB/s",
// "1.00 GB/s".
std::string networkRate(std::optional<double> bytesPerSecond);
// The strip's short form: "512K", "3.5M", "42M", "123M" (tenths below 10 MiB/s, whole megabytes
// from there, cut rather than rounded from 100 on and below 1 MiB/s).
std::string compactThroughput(double bytesPerSecond);
// Operations per second as a whole number ("13 IOPS").
std::string operationsPerSecond(double perSecond);

// ---- Durations and times ----

// Minutes as "45 min", "1 h", "2 h 15 min".
std::string minutes(int minutes);
// How long ago `date` was, in whole seconds up to 59 ("vor 12 s"), whole minutes from there
// ("vor 3 min"); a date after `now` counts as now.
std::string age(WallTime date, WallTime now);
// The local time of day as "HH:MM:SS".
std::string timeOfDay(WallTime time);

// ---- Numbers ----

// The nearest whole number, halves away from zero; values beyond the 64-bit range are held at
// its ends.
long long rounded(double value);
// The whole part, cut toward zero, held to the 64-bit range like `rounded`.
long long truncated(double value);

}  // namespace vtl::format
