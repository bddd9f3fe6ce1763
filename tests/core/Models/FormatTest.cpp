// The figures every view shows, one table per kind of figure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "Models/Format.h"

namespace vtl {
namespace {

using namespace format;
const std::string kDashText = kDash;
// NaN and infinity stand for readings that could not be taken; most formatters below turn them
// into the dash, while compactTemperature returns its fallback text instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Binary multiples (2^20 and 2^30 bytes), so every size and rate table below counts an "MB" as
// 1024 KiB and a "GB" as 1024 MiB.
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;

// Shares are fractions of 1, so 0.125 becomes 12.5 and rounds to 13, and -0.005 becomes -0.5 and
// rounds to -1. A small negative share like -0.004 rounds to 0 and prints "0%" with no sign.
// spacedPercent gives the same number with a space before the sign.
TEST(Format, PercentsRoundHalvesAwayFromZero) {
    struct Case {
        std::optional<double> in;
        std::string plain;
        std::string spaced;
    };
    const Case cases[] = {
        {0.37, "37%", "37 %"},
        {0.424, "42%", "42 %"},
        {0.427, "43%", "43 %"},
        {0.005, "1%", "1 %"},
        {0.125, "13%", "13 %"},
        {0.994, "99%", "99 %"},
        {0.995, "100%", "100 %"},
        {0.0, "0%", "0 %"},
        {1.0, "100%", "100 %"},
        {1.5, "150%", "150 %"},
        {-0.004, "0%", "0 %"},
        {-0.005, "-1%", "-1 %"},
        {std::nullopt, kDashText, kDashText},
        {kNaN, kDashText, kDashText},
        {kInf, kDashText, kDashText},
    };
    for (const auto& c : cases) {
        // -999 labels the nullopt row in failure output, since no share in the table has that
        // value.
        SCOPED_TRACE(c.in ? *c.in : -999);
        EXPECT_EQ(percent(c.in), c.plain);
        EXPECT_EQ(spacedPercent(c.in), c.spaced);
    }
    // A share no integer holds is held at the end of the range rather than written out whole.
    EXPECT_EQ(percent(1e300), "9223372036854775807%");
}

// truncatedPercent cuts toward zero, so 1.239 becomes 123.9 and prints "123%". Neither form is
// clamped the way percent is: 1e18 is written out in full as twenty-one digits.
TEST(Format, SharesCutFixedAndOfAProcess) {
    struct Case {
        double in;
        std::string truncated;
        std::string fixed;
    };
    // A tie goes to the even neighbour in the fixed form, up in `percent`.
    const Case cases[] = {
        {1.239, "123%", "124%"},
        {0.157, "15%", "16%"},
        {0.125, "12%", "12%"},
        {0.135, "13%", "14%"},
        {0.0, "0%", "0%"},
        {2.0, "200%", "200%"},
        {1e18, "100000000000000000000%", "100000000000000000000%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncatedPercent(c.in), c.truncated) << c.in;
        EXPECT_EQ(fixedPercent(c.in), c.fixed) << c.in;
    }
    // wholePercent takes a figure that is already a whole percentage, so 63 is printed as given.
    EXPECT_EQ(wholePercent(63), "63%");
    EXPECT_EQ(wholePercent(std::nullopt), kDashText);

    // 1.0 is one core busy.
    const std::pair<double, std::string> cpu[] = {{0, kDashText},  {-0.1, kDashText}, {0.0004, "0.0%"},
                                                  {0.034, "3.4%"}, {0.0996, "10.0%"}, {0.1, "10%"},
                                                  {1.534, "153%"}, {kNaN, kDashText}, {kInf, kDashText}};
    for (const auto& [share, text] : cpu) EXPECT_EQ(processorShare(share), text) << share;
}

// Input is in MHz. Nullopt, zero, negative and NaN give the dash. Below 1000 the value is whole
// MHz, and because the comparison uses the raw value, 999.6 stays in MHz as "1000 MHz". From 1000
// up it is GHz with two decimals: 3504 becomes 3.504 and prints "3.50 GHz".
TEST(Format, ClocksCompareBeforeRounding) {
    const std::pair<std::optional<double>, std::string> cases[] = {
        {std::nullopt, kDashText}, {0.0, kDashText},   {-5.0, kDashText},   {kNaN, kDashText},    {1.0, "1 MHz"},
        {600.4, "600 MHz"},        {999.4, "999 MHz"}, {999.6, "1000 MHz"}, {1000.0, "1.00 GHz"}, {3200.0, "3.20 GHz"},
        {3504.0, "3.50 GHz"},
    };
    // -1 labels the nullopt row in failure output.
    for (const auto& [in, out] : cases) EXPECT_EQ(clock(in), out) << (in ? *in : -1);
}

// Halves round away from zero, so 54.5 prints 55 and -0.5 prints -1. compactTemperature drops the
// space, and for nullopt or NaN it returns its second argument verbatim, an empty one included.
TEST(Format, Temperatures) {
    const std::pair<std::optional<double>, std::string> spaced[] = {
        {std::nullopt, kDashText}, {54.6, "55 \u00B0C"}, {54.5, "55 \u00B0C"}, {-0.5, "-1 \u00B0C"}, {kNaN, kDashText}};
    for (const auto& [in, out] : spaced) EXPECT_EQ(temperature(in), out);
    EXPECT_EQ(compactTemperature(45.5, "x"), "46\u00B0C");
    EXPECT_EQ(compactTemperature(45.49, "x"), "45\u00B0C");
    EXPECT_EQ(compactTemperature(-0.5, "x"), "-1\u00B0C");
    EXPECT_EQ(compactTemperature(std::nullopt, "Nominal"), "Nominal");
    EXPECT_EQ(compactTemperature(std::nullopt, ""), "");
    EXPECT_EQ(compactTemperature(kNaN, "Fair"), "Fair");
}

// The sizes given in MiB are turned into bytes. 0.5 MiB rounds up to "1 MB", 1023.6 MiB is still
// below the 1024 MiB step so it prints "1024 MB", and exactly 1024 MiB switches to one-decimal GB.
TEST(Format, Sizes) {
    // Compared against 1024 MiB before the whole number is taken.
    const std::pair<double, const char*> mb[] = {
        {0, "0 MB"}, {0.5, "1 MB"}, {1023.4, "1023 MB"}, {1023.6, "1024 MB"}, {1024, "1.0 GB"}};
    // The cast keeps whole bytes; each product in this table is already a whole number.
    for (auto [mib, out] : mb) EXPECT_EQ(megabytes(std::uint64_t(mib * MiB)), out) << mib;

    // The GB step is judged on the magnitude, so -1536 MiB prints "-1.5 GB". 1.5 MiB rounds half
    // away from zero to "2 MB".
    const std::pair<std::int64_t, const char*> signedMB[] = {{0, "0 MB"},
                                                             {std::int64_t(MiB), "1 MB"},
                                                             {-std::int64_t(MiB), "-1 MB"},
                                                             {1024 * MiB, "1.0 GB"},
                                                             {std::int64_t(MiB * 3 / 2), "2 MB"},
                                                             {-std::int64_t(1536 * MiB), "-1.5 GB"}};
    for (auto [in, out] : signedMB) EXPECT_EQ(signedMegabytes(in), out) << in;

    EXPECT_EQ(compactSize(std::nullopt), kDashText);
    // GiB - 1 is one byte short of the step, so it stays in MB and rounds to "1024 MB".
    const std::pair<std::uint64_t, const char*> compact[] = {{0, "0 MB"},          {512 * MiB, "512 MB"},
                                                             {GiB - 1, "1024 MB"}, {GiB, "1.0 GB"},
                                                             {5 * GiB, "5.0 GB"},  {16 * GiB, "16.0 GB"}};
    for (auto [in, out] : compact) EXPECT_EQ(compactSize(in), out) << in;

    EXPECT_EQ(gigabytes(GiB / 2), "0.5 GB");
    // shortGigabytes always keeps one decimal with no space before "G", zero included ("0.0G").
    // Only nullopt gives the dash.
    EXPECT_EQ(shortGigabytes(std::nullopt), kDashText);
    EXPECT_EQ(shortGigabytes(std::uint64_t(12.34 * GiB)), "12.3G");
    EXPECT_EQ(shortGigabytes(0), "0.0G");

    // Zero installed memory is the dash. Below 2^40 bytes the value is whole GB; from there it is
    // TB with one decimal, so 3 << 39 (1.5 × 2^40) prints "1.5 TB".
    const std::pair<std::uint64_t, std::string> installed[] = {
        {0, kDashText}, {8 * GiB, "8 GB"}, {24 * GiB, "24 GB"}, {1ull << 40, "1.0 TB"}, {3ull << 39, "1.5 TB"}};
    for (const auto& [in, out] : installed) EXPECT_EQ(installedSize(in), out) << in;

    // Bytes and KB are whole numbers, MB has one decimal, and GB and TB have two. TB is the
    // largest unit, so the uint64 maximum, 2^64 / 2^40 = 2^24, prints as "16777216.00 TB".
    const std::pair<std::uint64_t, std::string> counts[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {MiB, "1.0 MB"},
        {GiB, "1.00 GB"},
        {1099511627776ull, "1.00 TB"},
        {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB"},
    };
    for (const auto& [in, out] : counts) EXPECT_EQ(byteCount(in), out) << in;

    // A process's resident size; compared against 1024 MiB before the whole number is taken.
    const std::pair<std::uint64_t, std::string> resident[] = {
        {0, kDashText},       {1, "0M"}, {1023 * MiB, "1023M"}, {1023 * MiB + MiB / 2, "1024M"}, {1024 * MiB, "1.0G"},
        {1536 * MiB, "1.5G"},
    };
    for (const auto& [in, out] : resident) EXPECT_EQ(shortSize(in), out) << in;
}

// The battery's and fans' figures, and the memory's speed.
TEST(Format, ElectricityAndSpeeds) {
    // capacityOfDesign prints the current capacity and the rounded ratio to design, so 4200 / 5000
    // gives 84 % and 6330 / 6100 gives 104 %. volts turns millivolts into volts with two decimals,
    // so 12345 gives "12.35 V" and -5 gives "-0.01 V". powerDraw multiplies volts by the size of
    // the current: 12.37 V × 1.434 A = 17.74 W, printed "17.7 W".
    const std::pair<std::string, std::string> cases[] = {
        {milliampHours(4811), "4811 mAh"},
        {capacityOfDesign(4200, 5000), "4200 mAh (84%)"},
        {capacityOfDesign(6330, 6100), "6330 mAh (104%)"},
        {capacityOfDesign(4025, 5000), "4025 mAh (81%)"},  // 80.5 away from zero
        {milliamps(-1434), "-1434 mA"},
        {milliamps(900), "900 mA"},
        {volts(12370), "12.37 V"},
        {volts(12345), "12.35 V"},
        {volts(-5), "-0.01 V"},
        {powerDraw(12370, -1434), "17.7 W"},  // discharging draws as much as charging
        {powerDraw(12370, 1434), "17.7 W"},
        {powerDraw(0, -1434), "0.0 W"},
        {rpm(1200), "1200 RPM"},
        {rpm(0), "0 RPM"},
        {megatransfers(6400), "6400 MT/s"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Format, Rates) {
    // An unknown rate (the counters could not be read) is the dash, never "0 B/s".
    const std::pair<std::optional<double>, std::string> disk[] = {
        {0, "0 B/s"},          {-5, "0 B/s"},     {0.4, "0 KB/s"},   {1048575, "1024 KB/s"},
        {1048576, "1.0 MB/s"}, {kInf, kDashText}, {kNaN, kDashText}, {std::nullopt, kDashText},
    };
    for (const auto& [in, out] : disk) EXPECT_EQ(diskThroughput(in), out) << in.value_or(-1);

    // Below 1024 the rate is whole bytes, so 1023.6 prints "1024 B/s". KB is whole, MB has one
    // decimal and GB has two.
    const std::pair<std::optional<double>, std::string> network[] = {
        {std::nullopt, kDashText}, {0, "0 B/s"},      {1023.4, "1023 B/s"},
        {1023.6, "1024 B/s"},      {1024, "1 KB/s"},  {1048576, "1.0 MB/s"},
        {1073741824, "1.00 GB/s"}, {kInf, kDashText}, {kNaN, kDashText},
    };
    for (const auto& [in, out] : network) EXPECT_EQ(networkRate(in), out);

    // The strip's form steps at 1, 10 and 100 MiB/s.
    const double M = double(MiB);
    // Below 1 MiB the value is whole KiB, cut rather than rounded (1048575 prints "1023K").
    // Between 1 and 10 MiB there is one rounded decimal (3.46 prints "3.5M"). From 10 MiB up the
    // value is whole and cut, so 123.9 prints "123M".
    const std::pair<double, std::string> strip[] = {
        {0, "0K"},           {512.7 * 1024, "512K"}, {1048575, "1023K"}, {M, "1.0M"},
        {3.46 * M, "3.5M"},  {10 * M, "10M"},        {42.4 * M, "42M"},  {100 * M, "100M"},
        {123.9 * M, "123M"}, {5000 * M, "5000M"},    {kNaN, kDashText},
    };
    for (const auto& [in, out] : strip) EXPECT_EQ(compactThroughput(in), out) << in;

    // Halves round up: 12.5 gives 13.
    EXPECT_EQ(operationsPerSecond(12.5), "13 IOPS");
    EXPECT_EQ(operationsPerSecond(0), "0 IOPS");
}

TEST(Format, DurationsAndTimes) {
    // Under an hour the text is minutes only. A whole hour drops the minutes ("1 h"), otherwise
    // both parts are shown: 135 gives "2 h 15 min".
    const std::pair<int, std::string> mins[] = {{0, "0 min"}, {45, "45 min"},    {59, "59 min"},
                                                {60, "1 h"},  {61, "1 h 1 min"}, {135, "2 h 15 min"}};
    for (const auto& [in, out] : mins) EXPECT_EQ(minutes(in), out) << in;

    // A time in seconds as its whole minutes, cut toward zero; seconds with one decimal.
    const std::pair<double, std::string> elapsed[] = {
        {0, "0 min"}, {59.9, "0 min"}, {899, "14 min"}, {900, "15 min"}, {6e21, "100000000000000000000 min"}};
    for (const auto& [in, out] : elapsed) EXPECT_EQ(elapsedMinutes(in), out) << in;
    EXPECT_EQ(elapsedSeconds(2.4), "2.4 s");
    EXPECT_EQ(elapsedSeconds(0.04), "0.0 s");

    // The ages are measured against a fixed now. Seconds are cut toward zero (59.9 s prints 59),
    // minutes keep counting past the hour (7200 s prints "vor 120 min"), and a moment in the
    // future prints "vor 0 s".
    const TimePoint now(std::chrono::hours(1));
    const std::pair<int, const char*> ages[] = {{0, "vor 0 s"},       {59, "vor 59 s"},      {60, "vor 1 min"},
                                                {3599, "vor 59 min"}, {7200, "vor 120 min"}, {-30, "vor 0 s"}};
    for (auto [s, out] : ages) EXPECT_EQ(age(now - std::chrono::seconds(s), now), out) << s;
    EXPECT_EQ(age(now - std::chrono::milliseconds(59'900), now), "vor 59 s");

    // The local time of day: under UTC the clock of the instant itself.
    const char* saved = std::getenv("TZ");
    // The process's TZ is saved and restored afterwards, and tzset is called after each change, so
    // the local-time conversion reads the new zone and later tests see the original one.
    const std::string savedTZ = saved ? saved : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 13·3600 + 5·60 + 9 = 47109 s after the epoch is 13:05:09 under UTC.
    EXPECT_EQ(timeOfDay(fromUnixSeconds(3600 * 13 + 60 * 5 + 9)), "13:05:09");
    if (saved)
        ::setenv("TZ", savedTZ.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The age in the locale's own short words; the unit steps at a minute, an hour and a day.
TEST(Format, RelativeAgeInTheLocalesWords) {
    struct Case {
        const char* locale;
        long long seconds;
        const char* text;
    };
    // "C" and "POSIX" give English words. A negative age clamps to 0. Each unit is cut, so 86399 s
    // prints "23 hr. ago" and 86400 s prints "1 day ago".
    const Case cases[] = {
        {"C", -3, "0 sec. ago"},        {"C", 59, "59 sec. ago"},     {"POSIX", 60, "1 min. ago"},
        {"en_US", 3599, "59 min. ago"}, {"en_US", 3600, "1 hr. ago"}, {"en_US", 86399, "23 hr. ago"},
        {"en_US", 86400, "1 day ago"},  {"de_DE", 12, "vor 12 Sek."}, {"de_DE", 172800, "vor 2 Tagen"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeAge(std::chrono::seconds(c.seconds), c.locale), c.text) << c.locale << " " << c.seconds;
}

TEST(Format, QuantitiesAndWholeNumbers) {
    // quantity rounds half away from zero and adds the unit after a space. Values that no 64-bit
    // integer holds give the dash: 2^63 is refused, while 9223372036854774784, the largest double
    // below it, is written out. This differs from percent, which clamps 1e300 instead.
    const std::pair<double, std::string> quantities[] = {{72.5, "73 %"},
                                                         {-0.5, "-1 %"},
                                                         {90, "90 %"},
                                                         {1e300, kDashText},
                                                         {kNaN, kDashText},
                                                         {-kInf, kDashText},
                                                         {9223372036854775808.0, kDashText},
                                                         {9223372036854774784.0, "9223372036854774784 %"}};
    for (const auto& [in, out] : quantities) EXPECT_EQ(quantity(in, unit::percent), out) << in;
    EXPECT_EQ(quantity(4500, unit::rpm), "4500 RPM");
    EXPECT_EQ(quantity(90, unit::celsius), "90 \u00B0C");

    // wholeNumber has no integer limit: 1e20 is printed in full, and -0.4 rounds to "0" with no
    // sign.
    const std::pair<double, std::string> whole[] = {
        {62.5, "63"}, {-0.4, "0"}, {-0.5, "-1"}, {1e20, "100000000000000000000"}};
    for (const auto& [in, out] : whole) EXPECT_EQ(wholeNumber(in), out) << in;
}

}  // namespace
}  // namespace vtl
