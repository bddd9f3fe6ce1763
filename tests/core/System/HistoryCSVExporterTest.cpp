#include <gtest/gtest.h>

#include "Services/System/HistoryCSVExporter.h"

using namespace vtl;

namespace {
const std::string kHeaderLine = std::string(HistoryCSVExporter::kHeader) + "\n";
// Whole milliseconds, so that no rounding of a double moves a time across a millisecond.
WallTime at(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }
// A point taken `ms` after the epoch on the wall clock and as long after boot on the
// continuous clock: both clocks agree.
HistoryPoint point(std::int64_t ms, double value) { return {TimePoint(std::chrono::milliseconds(ms)), at(ms), value}; }
}  // namespace

TEST(HistoryCSVExporter, RowsAndCells) {
    struct Case {
        const char* name;
        HistoryCSVExporter::Series series;
        std::string expected;
    };
    const std::int64_t t = 1709647629250;  // 2024-03-05T14:07:09.250Z
    const Case cases[] = {
        {"empty", {}, kHeaderLine},
        {"one cpu point", {.cpu = {point(t, 0.5)}}, kHeaderLine + "2024-03-05T14:07:09.250Z,50.000,,,,,,,\n"},
        {"disk read beside cpu in one row",
         {.cpu = {point(t, 0.1)}, .diskRead = {point(t, 1048576)}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,10.000,,,,,1048576.000,,\n"},
        {"scaling and rounding",
         {.cpu = {point(t, 0.0000004)}, .gpu = {point(t, 0.12345)}, .ane = {point(t, -0.5)}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,0.000,,,12.345,,,,-50.000\n"},
        {"two times give two rows in time order",
         {.memory = {point(t + 1000, 0.25)}, .diskWrite = {point(t, 7)}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,,,,,,,7.000,\n2024-03-05T14:07:10.250Z,,,,,25.000,,,\n"},
        {"the later of two equal times counts",
         {.pCore = {point(t, 0.1), point(t, 0.2)}, .eCore = {point(t, 0.3)}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,,20.000,30.000,,,,,\n"},
        {"points out of order",
         {.cpu = {point(t + 2000, 0.2), point(t, 0.1)}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,10.000,,,,,,,\n2024-03-05T14:07:11.250Z,20.000,,,,,,,\n"},
        // Taken a second apart while the wall clock went forward an hour and back: the rows
        // in the order taken, each with the wall clock's time then.
        {"the wall clock set forward and back",
         {.cpu = {point(t, 0.1),
                  {TimePoint(std::chrono::milliseconds(t + 1000)), at(t + 3'601'000), 0.2},
                  {TimePoint(std::chrono::milliseconds(t + 2000)), at(t + 2000), 0.3}},
          .memory = {{TimePoint(std::chrono::milliseconds(t + 1000)), at(t + 3'601'000), 0.5}}},
         kHeaderLine + "2024-03-05T14:07:09.250Z,10.000,,,,,,,\n2024-03-05T15:07:10.250Z,20.000,,,,50.000,,,\n" +
             "2024-03-05T14:07:11.250Z,30.000,,,,,,,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryCSVExporter::makeCSV(c.series), c.expected);
    }
}

// Every form the program writes, from one place.
TEST(Iso8601UTC, EachFormFlooredAlsoBeforeTheEpoch) {
    struct Case {
        WallTime t;
        Iso8601 form;
        const char* text;
    };
    const WallTime leap = WallTime(std::chrono::milliseconds(951782400999));
    const Case cases[] = {
        {at(0), Iso8601::milliseconds, "1970-01-01T00:00:00.000Z"},
        {leap, Iso8601::milliseconds, "2000-02-29T00:00:00.999Z"},
        {leap, Iso8601::seconds, "2000-02-29T00:00:00Z"},
        {leap, Iso8601::compact, "20000229T000000Z"},
        // Before the epoch the milliseconds still count forward from the whole second.
        {at(-250), Iso8601::milliseconds, "1969-12-31T23:59:59.750Z"},
        {at(-250), Iso8601::seconds, "1969-12-31T23:59:59Z"},
        {at(-250), Iso8601::compact, "19691231T235959Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso8601UTC(c.t, c.form), c.text);
}

TEST(HistoryCSVExporter, DistinctTimesWithinOneMillisecondStayDistinctRows) {
    HistoryCSVExporter::Series s;
    const WallTime t = at(1000000);
    const TimePoint c = TimePoint(std::chrono::seconds(1000));
    s.cpu = {{c, t, 0.1}, {c + std::chrono::microseconds(100), t + std::chrono::microseconds(100), 0.2}};
    const std::string csv = HistoryCSVExporter::makeCSV(s);
    EXPECT_EQ(csv, kHeaderLine + "1970-01-01T00:16:40.000Z,10.000,,,,,,,\n1970-01-01T00:16:40.000Z,20.000,,,,,,,\n");
}
