#include <gtest/gtest.h>

#include "Models/HistoryPoint.h"

using namespace vtl;

namespace {

constexpr double kBase = 1'800'000'000.0;
const TimePoint kContinuousBase = TimePoint(std::chrono::seconds(1000));

// A point taken `s` seconds after the base on both clocks.
HistoryPoint at(double s, double value = 0) {
    return {kContinuousBase + seconds(s), fromUnixSeconds(kBase + s), value};
}

HistorySeries series(const std::vector<double>& seconds) {
    HistorySeries out;
    for (double s : seconds) out.push_back(at(s, s));
    return out;
}

std::vector<double> seconds(const HistorySeries& s) {
    std::vector<double> out;
    for (const auto& p : s) out.push_back(toSeconds(p.time - kContinuousBase));
    return out;
}

std::vector<double> range(int from, int to) {
    std::vector<double> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

struct AppendCase {
    const char* name;
    std::vector<double> before;
    double appended;
    double window;
    int slack;
    std::vector<double> after;
};

}  // namespace

TEST(HistoryPoint, AppendTrimmedDropsStalePointsInBatchesOfSlack) {
    const AppendCase cases[] = {
        {"empty series", {}, 5, 10, 3, {5}},
        {"three stale points reach the slack", range(0, 12), 13, 10, 3, range(3, 13)},
        {"two stale points stay below the slack", range(1, 12), 13, 10, 3, range(1, 13)},
        {"first point exactly at the cutoff", range(3, 12), 13, 10, 3, range(3, 13)},
        {"slack 0 drops every stale point at once", range(2, 12), 13, 10, 0, range(3, 13)},
        {"slack 0 with many stale points", range(0, 12), 13, 10, 0, range(3, 13)},
        {"negative window keeps only the new point", {0, 1, 2}, 3, -1, 100, {3}},
        {"only the leading stale run goes", {0, 20, 5}, 21, 10, 1, {20, 5, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistorySeries s = series(c.before);
        appendTrimmed(s, at(c.appended, c.appended), c.window, c.slack);
        EXPECT_EQ(seconds(s), c.after);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back(), at(c.appended, c.appended));
    }
}

TEST(HistoryPoint, AppendTrimmedWithTheCoordinatorsFiguresStaysBounded) {
    // One point per second for well over two hours with a 3600 s window and a slack of 64: the
    // series grows to 3600 + 64 points, then loses its 64 oldest at once.
    HistorySeries s;
    std::size_t largest = 0;
    std::size_t smallestAfterFirstTrim = SIZE_MAX;
    bool trimmedOnce = false;
    for (int t = 0; t < 8000; ++t) {
        std::size_t before = s.size();
        appendTrimmed(s, at(t), 3600, 64);
        largest = std::max(largest, s.size());
        if (s.size() < before) {
            EXPECT_EQ(before + 1 - s.size(), 64u) << "at t=" << t;
            trimmedOnce = true;
        }
        if (trimmedOnce) smallestAfterFirstTrim = std::min(smallestAfterFirstTrim, s.size());
        ASSERT_GE(toSeconds(s.front().time - kContinuousBase), t - 3600 - 64);
    }
    EXPECT_EQ(largest, 3664u);
    EXPECT_EQ(smallestAfterFirstTrim, 3601u);
    EXPECT_EQ(seconds(s).back(), 7999);
}

TEST(HistoryPoint, TrimmedKeepsPointsAtOrAfterTheCutoffFromTheLastPoint) {
    struct Case {
        const char* name;
        std::vector<double> points;
        double window;
        std::vector<double> kept;
    } const cases[] = {
        {"empty series", {}, 60, {}},
        {"point exactly at the cutoff is kept", {0, 39, 40, 41, 100}, 60, {40, 41, 100}},
        {"out-of-order points are judged one by one", {50, 10, 45, 30, 100}, 60, {50, 45, 100}},
        {"window larger than the series", {0, 1, 2}, 60, {0, 1, 2}},
        {"cutoff from the last point, not the latest", {200, 10, 100}, 60, {200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seconds(trimmed(series(c.points), c.window)), c.kept);
    }
}

// The wall clock set forward an hour for 30 s and back, then back 5 minutes: the points follow
// the continuous clock, so the window always holds the last minute as it happened, and each
// point keeps the wall clock's time when it was taken.
TEST(HistoryPoint, AWallClockSetBackOrForwardMovesNeitherTheOrderNorTheWindow) {
    ManualClock clock;
    const WallTime wallStart = clock.wallNow();
    HistorySeries s;
    auto tick = [&](double value) {
        clock.advance(std::chrono::seconds(1));
        appendTrimmed(s, HistoryPoint{clock.continuousNow(), clock.wallNow(), value}, 3600, 64);
    };
    auto lastMinute = [&] {
        const HistorySeries w = trimmed(s, 60);
        std::vector<double> values;
        for (const auto& p : w) values.push_back(p.value);
        return values;
    };
    auto valuesFrom = [](int from, int to) {
        std::vector<double> out;
        for (int i = from; i <= to; ++i) out.push_back(i);
        return out;
    };

    for (int i = 0; i < 120; ++i) tick(i);
    clock.setWall(clock.wallNow() + std::chrono::hours(1));
    for (int i = 120; i < 150; ++i) tick(i);
    EXPECT_EQ(lastMinute(), valuesFrom(89, 149));
    clock.setWall(clock.wallNow() - std::chrono::hours(1));
    tick(150);
    // Right after the jump back: the whole last minute, the future-stamped points among it.
    EXPECT_EQ(lastMinute(), valuesFrom(90, 150));
    for (int i = 151; i < 240; ++i) tick(i);
    EXPECT_EQ(lastMinute(), valuesFrom(179, 239));

    clock.setWall(clock.wallNow() - std::chrono::minutes(5));
    tick(240);
    EXPECT_EQ(lastMinute(), valuesFrom(180, 240));

    // The wall clock's times as they were read.
    EXPECT_EQ(s[0].wall, wallStart + std::chrono::seconds(1));
    EXPECT_EQ(s[120].wall, wallStart + std::chrono::seconds(121) + std::chrono::hours(1));
    EXPECT_EQ(s[150].wall, wallStart + std::chrono::seconds(151));
    EXPECT_EQ(s[240].wall, wallStart + std::chrono::seconds(241) - std::chrono::minutes(5));
    for (std::size_t i = 1; i < s.size(); ++i) ASSERT_LT(s[i - 1].time, s[i].time);
}
