/*
 * Checks CPUStats::make, which turns two raw per-CPU tick samples (current, then previous) and a
 * core layout into per-core and per-cluster usage. Going by the worked numbers, the tick fields
 * read as user, system, idle and nice. loads() gives each CPU b busy user ticks and 100 − b idle
 * ticks over a flat baseline, so its usage is b / 100. The tests cover samples that cannot be
 * compared, wrapped 32-bit counters, samples taken too close together, and how the layout's counts
 * or cluster map split CPUs into P and E cores.
 */
#include <gtest/gtest.h>

#include "Models/CPUStats.h"

using namespace vtl;

namespace {

// Timestamps are a fixed base time plus t seconds.
RawCPUSample sample(std::vector<CPUTicks> ticks, double t = 0) {
    return RawCPUSample{std::move(ticks), fromUnixSeconds(1'700'000'000 + t)};
}

// `busy` of 100 ticks on every CPU, as user time.
std::vector<CPUTicks> loads(const std::vector<int>& busy, std::uint32_t base = 1000) {
    std::vector<CPUTicks> out;
    for (int b : busy) out.push_back(CPUTicks{base + std::uint32_t(b), base, base + std::uint32_t(100 - b), base});
    return out;
}

std::vector<CPUTicks> flat(std::size_t n, std::uint32_t base = 1000) {
    return std::vector<CPUTicks>(n, CPUTicks{base, base, base, base});
}

// A layout of p performance and e efficiency cores, with an optional per-CPU cluster map.
CoreLayout layout(int p, int e, std::vector<ClusterType> map = {}) {
    CoreLayout l;
    l.pCoreCount = p;
    l.eCoreCount = e;
    l.clusterMap = std::move(map);
    return l;
}

}  // namespace

TEST(CPUStats, SamplesThatCannotBeComparedYieldNothing) {
    struct Case {
        const char* what;
        std::size_t previous, current;
        CoreLayout layout;
    };
    // A change in CPU count, or a layout whose counts do not add up to the CPU count, yields
    // nothing. Two empty samples with an empty layout still compare.
    const Case cases[] = {
        {"8 then 10 CPUs", 8, 10, layout(6, 4)},
        {"10 CPUs, layout of 4 + 4", 10, 10, layout(4, 4)},
        {"empty samples, empty layout is fine", 0, 0, layout(0, 0)},
    };
    for (auto& c : cases) {
        auto r = CPUStats::make(sample(flat(c.current)), sample(flat(c.previous)), c.layout);
        if (c.current == 0)
            EXPECT_TRUE(r.has_value()) << c.what;
        else
            EXPECT_FALSE(r.has_value()) << c.what;
    }
}

TEST(CPUStats, PerCoreUsageFromTickDifferences) {
    // CPU 0: 30 user + 10 system + 10 nice of 100; CPU 1 idle; CPU 2 wrapped.
    std::vector<CPUTicks> prev{{100, 100, 100, 100}, {5, 5, 5, 5}, {4'294'967'290u, 0, 0, 0}};
    std::vector<CPUTicks> cur{{130, 110, 150, 110}, {5, 5, 15, 5}, {6, 0, 12, 0}};
    // CPU 2's user counter wraps from 4,294,967,290 to 6, which is 6 + 6 = 12 ticks modulo 2^32.
    // Against 12 idle ticks, that gives 0.5.
    auto r = CPUStats::make(sample(cur, 1), sample(prev), layout(3, 0));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->perCoreUsage.size(), 3u);
    EXPECT_DOUBLE_EQ(r->perCoreUsage[0], 0.5);
    EXPECT_DOUBLE_EQ(r->perCoreUsage[1], 0.0);
    EXPECT_DOUBLE_EQ(r->perCoreUsage[2], 0.5);  // the wrapped counter counts as 12
    EXPECT_DOUBLE_EQ(r->totalUsage, (0.5 + 0 + 0.5) / 3);
    EXPECT_EQ(r->timestamp, sample(cur, 1).timestamp);
    EXPECT_FALSE(r->pCoreCurrentFrequencyMHz);
    EXPECT_FALSE(r->eCoreCurrentFrequencyMHz);
    EXPECT_EQ(r->layout, layout(3, 0));

    // Samples so close together that a CPU counted no tick: no value, not an idle 0 %.
    std::vector<CPUTicks> still = cur;
    // CPU 1 gains no tick between these samples, so lacksTicks is true and make declines.
    still[0].idle += 1;
    still[2].user += 1;
    EXPECT_TRUE(CPUStats::lacksTicks(sample(still, 2), sample(cur, 1)));
    EXPECT_FALSE(CPUStats::make(sample(still, 2), sample(cur, 1), layout(3, 0)));
    // Identical samples: every CPU lacks ticks.
    EXPECT_FALSE(CPUStats::make(sample(cur, 2), sample(cur, 1), layout(3, 0)));
    EXPECT_FALSE(CPUStats::lacksTicks(sample(cur, 1), sample(prev)));
}

TEST(CPUStats, SplitsIntoClustersByMapOrByCounts) {
    using enum ClusterType;
    const std::vector<int> busy8{10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<int> busy10{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    struct Case {
        const char* what;
        std::vector<int> busy;
        CoreLayout layout;
        std::vector<double> p, e;
    };
    // Without a usable map, the first eCoreCount CPUs are E and the rest are P. A map of the wrong
    // length, 9 or 7 entries for 8 CPUs, falls back to that rule. With a valid map, each CPU goes
    // to the cluster its entry names, in order.
    const Case cases[] = {
        {"4 P + 6 E without a map: first six are E", busy10, layout(4, 6), {.7, .8, .9, 1}, {.1, .2, .3, .4, .5, .6}},
        {"map P,P,E,E,P,P,E,E",
         busy8,
         layout(4, 4,
                {performance, performance, efficiency, efficiency, performance, performance, efficiency, efficiency}),
         {.1, .2, .5, .6},
         {.3, .4, .7, .8}},
        {"map one entry too long is ignored",
         busy8,
         layout(4, 4, std::vector<ClusterType>(9, efficiency)),
         {.5, .6, .7, .8},
         {.1, .2, .3, .4}},
        {"map one entry too short is ignored",
         busy8,
         layout(4, 4, std::vector<ClusterType>(7, efficiency)),
         {.5, .6, .7, .8},
         {.1, .2, .3, .4}},
        {"one level: no E cores", busy8, layout(8, 0), {.1, .2, .3, .4, .5, .6, .7, .8}, {}},
    };
    for (auto& c : cases) {
        // Each CPU adds `busy` user ticks and 100 - busy idle ticks.
        auto r = CPUStats::make(sample(loads(c.busy)), sample(flat(c.busy.size())), c.layout);
        ASSERT_TRUE(r) << c.what;
        ASSERT_EQ(r->pPerCore.size(), c.p.size()) << c.what;
        ASSERT_EQ(r->ePerCore.size(), c.e.size()) << c.what;
        double pSum = 0, eSum = 0;
        for (std::size_t i = 0; i < c.p.size(); ++i) {
            EXPECT_NEAR(r->pPerCore[i], c.p[i], 1e-9) << c.what << " P" << i;
            pSum += c.p[i];
        }
        for (std::size_t i = 0; i < c.e.size(); ++i) {
            EXPECT_NEAR(r->ePerCore[i], c.e[i], 1e-9) << c.what << " E" << i;
            eSum += c.e[i];
        }
        // A cluster's usage is the mean of its cores, and 0 when it has none.
        EXPECT_NEAR(r->pCoreUsage, c.p.empty() ? 0 : pSum / double(c.p.size()), 1e-9) << c.what;
        EXPECT_NEAR(r->eCoreUsage, c.e.empty() ? 0 : eSum / double(c.e.size()), 1e-9) << c.what;
    }
}
