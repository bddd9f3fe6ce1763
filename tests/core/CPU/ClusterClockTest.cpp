/*
 * Tests how per-cluster CPU clocks come from residency counters. The bridge turns each channel's
 * time per performance state into a residency-weighted mean over the layout's frequency steps,
 * then averages those means per cluster. The engine reads deltas from a Linux cpufreq sysroot or a
 * simulated source; its first call only primes, and each later interval yields one sample. The
 * last test covers a machine without residencies, where the monitor averages each cluster's
 * current clock, read from per-CPU files.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Services/CPU/CPUClockMonitorEngine.h"
#include "Services/CPU/CPUMonitor.h"
#include "Services/CPU/IOReportBridge.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxCPURegistry.h"
#include "platform/linux/LinuxIOReport.h"
#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/sim/SimulatedChipRegistry.h"
#include "platform/sim/SimulatedIOReport.h"

namespace vtl {
namespace {

using monitortest::TempRoot;
using testing::TestRuntime;

// Builds a channel whose group and subgroup default to the CPU performance-state pair the bridge
// reads. Passing another group, as the Energy Model channel below does, makes the bridge skip that
// channel.
IOReport::Channel channel(std::string name, std::vector<IOReport::State> states, std::string group = "CPU Stats",
                          std::string subgroup = "CPU Core Performance States") {
    return {std::move(group), std::move(subgroup), std::move(name), std::move(states)};
}

TEST(IOReportBridge, ResidencyWeightedMeanOfTheSteps) {
    struct Case {
        const char* what;
        std::vector<IOReport::State> states;
        std::vector<double> steps;
        std::optional<double> expected;
    };
    // First case: the idle 500 is dropped, leaving (100·600 + 300·1000 + 100·1400) / 500 = 1000.
    // Second case: V3 and V4 have no step, so the result is (100·1000 + 100·2000 + 200·3000) / 400
    // = 2250.
    const Case cases[] = {
        {"idle does not count", {{"IDLE", 500}, {"V0", 100}, {"V1", 300}, {"V2", 100}}, {600, 1000, 1400}, 1000.0},
        {"states beyond the steps are ignored, in the total too",
         {{"V0", 100}, {"V1", 100}, {"V2", 200}, {"V3", 900}, {"V4", 900}},
         {1000, 2000, 3000},
         2250.0},
        {"inactive names in any case", {{"idle", 50}, {"Down", 50}, {"off", 50}, {"V0", 10}}, {700}, 700.0},
        {"IDLE followed by a digit is active", {{"IDLE1", 100}, {"V0", 100}}, {1000, 2000}, 1500.0},
        {"no steps", {{"V0", 100}}, {}, std::nullopt},
        {"no states", {}, {1000}, std::nullopt},
        {"only inactive states", {{"IDLE", 100}}, {1000}, std::nullopt},
        {"idle for the whole interval", {{"IDLE", 100}, {"V0", 0}}, {1000}, std::nullopt},
    };
    // Each case runs on a single PCPU channel. An empty step table, no states, or no active
    // residency all give no value rather than zero.
    for (const auto& c : cases)
        EXPECT_EQ(IOReportBridge::averageFrequency(channel("PCPU", c.states), c.steps), c.expected) << c.what;
}

TEST(IOReportBridge, AveragesChannelsPerCluster) {
    CoreLayout layout;
    layout.pCoreFrequencyStepsMHz = {2000, 3000};
    layout.eCoreFrequencyStepsMHz = {600, 1200};
    const WallTime now = fromUnixSeconds(1000);
    // Channel means are averaged per cluster: PCPU0 and PCPU1 give 3000 and 2000, so 2500. MCPU
    // spends equal time at 600 and 1200, so the efficiency cluster gets 900.
    IOReport::Sample delta = {
        channel("PCPU0", {{"V0", 0}, {"V1", 10}}),     // 3000
        channel("PCPU1", {{"V0", 10}, {"V1", 0}}),     // 2000
        channel("MCPU", {{"V0", 1}, {"V1", 1}}),       // 900, counts as efficiency
        channel("ECPU", {{"V0", 5}}, "Energy Model"),  // another group
        channel("GPUPH", {{"V0", 5}}),                 // neither cluster
    };
    auto s = IOReportBridge::clusterClockSample(delta, layout, now);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (ClusterClockSample{2500.0, 900.0, now}));

    // A delta whose only channel has no active residency yields no sample at all, not a sample
    // with empty clusters.
    delta = {channel("ECPU0", {{"IDLE", 7}, {"V0", 0}})};
    EXPECT_FALSE(IOReportBridge::clusterClockSample(delta, layout, now));
}

TEST(CPUClockMonitorEngine, CpufreqStatisticsGiveTheClusterClocks) {
    TestRuntime vr;
    TempRoot root(monitortest::fixture("sysroot-cpufreq"));
    ProviderIORegistry registry;
    registerLinuxCPURegistry(registry, root.path);
    LinuxSysctlProvider sysctl(root.path);
    auto layout = CoreLayout::detect(sysctl, registry, vr.log);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->pCoreFrequencyStepsMHz, (std::vector<double>{1000, 2000, 3000}));
    EXPECT_EQ(layout->eCoreFrequencyStepsMHz, (std::vector<double>{600, 1200}));

    LinuxIOReport ioreport(root.path);
    auto engine = CPUClockMonitorEngine::make(vr.rt, &ioreport, *layout);
    ASSERT_TRUE(engine);
    // The first call only records the counters, so there is no delta to average yet.
    EXPECT_FALSE(engine->nextSampleNow());  // priming

    // Ten seconds later: the big cluster spent 100, 300 and 100 ticks at 1, 2 and 3 GHz; the
    // little one 200 and 200 at 600 and 1200 MHz. The kernel lists the big policy descending.
    root.write("/sys/devices/system/cpu/cpufreq/policy0/stats/time_in_state", "600000 1200\n1200000 700\n");
    root.write("/sys/devices/system/cpu/cpufreq/policy2/stats/time_in_state",
               "3000000 200\n2000000 500\n1000000 400\n");
    vr.clock.advance(seconds(10));
    auto s = engine->nextSampleNow();
    ASSERT_TRUE(s);
    // From the deltas, big = (100·1000 + 300·2000 + 100·3000) / 500 = 2000 MHz and little =
    // (200·600 + 200·1200) / 400 = 900 MHz. The big policy's descending rows still map each count
    // to its own step.
    EXPECT_EQ(*s, (ClusterClockSample{2000.0, 900.0, vr.clock.wallNow()}));

    // No time passed at any step: no sample, one debug line.
    EXPECT_FALSE(engine->nextSampleNow());
    EXPECT_TRUE(vr.logSink->contains("IOReport delta contained no CPU clock sample"));
}

// Each attempt lacks one ingredient: a cpufreq tree, any frequency steps, or a source. All three
// return null, and the unavailability line is logged exactly once across them.
TEST(CPUClockMonitorEngine, IsNotBuiltWithoutStatisticsStepsOrSource) {
    TestRuntime vr;
    CoreLayout layout;
    layout.pCoreFrequencyStepsMHz = {1000};
    TempRoot root(monitortest::fixture("sysroot-cpufreq"));
    std::filesystem::remove_all(root.path / "sys/devices/system/cpu/cpufreq");
    LinuxIOReport noStats(root.path);
    EXPECT_EQ(CPUClockMonitorEngine::make(vr.rt, &noStats, layout), nullptr);

    sim::SimulatedIOReport simulated(vr.clock);
    EXPECT_EQ(CPUClockMonitorEngine::make(vr.rt, &simulated, CoreLayout{}), nullptr);
    EXPECT_EQ(CPUClockMonitorEngine::make(vr.rt, nullptr, layout), nullptr);
    EXPECT_EQ(vr.logSink->count("libIOReport.dylib unavailable"), 1u);
}

TEST(CPUClockMonitorEngine, SimulatedClustersRunWithinTheirSteps) {
    TestRuntime vr;
    CoreLayout layout;
    layout.pCoreFrequencyStepsMHz = sim::performanceStepsMHz();
    layout.eCoreFrequencyStepsMHz = sim::efficiencyStepsMHz();
    sim::SimulatedIOReport ioreport(vr.clock);
    auto engine = CPUClockMonitorEngine::make(vr.rt, &ioreport, layout);
    ASSERT_TRUE(engine);
    // nextSample returns a task that vr.finish drives to completion. The first result is empty
    // because that interval only primes.
    auto first = engine->nextSample();
    vr.finish(first);
    EXPECT_FALSE(first.result());
    // A residency-weighted mean cannot leave the span of the steps it weights, so each later
    // sample must fall inside both clusters' step ranges.
    for (int i = 0; i < 5; ++i) {
        vr.clock.advance(seconds(1));
        auto task = engine->nextSample();
        vr.finish(task);
        auto reading = task.result();
        ASSERT_TRUE(reading && reading->pCoreMHz && reading->eCoreMHz);
        EXPECT_GE(*reading->pCoreMHz, layout.pCoreFrequencyStepsMHz.front());
        EXPECT_LE(*reading->pCoreMHz, layout.pCoreFrequencyStepsMHz.back());
        EXPECT_GE(*reading->eCoreMHz, layout.eCoreFrequencyStepsMHz.front());
        EXPECT_LE(*reading->eCoreMHz, layout.eCoreFrequencyStepsMHz.back());
    }
}

TEST(CPUCurrentClockEngine, WithoutResidenciesTheClustersCurrentClocksAreAveraged) {
    // An Intel hybrid laptop under intel_pstate: no step tables, no statistics, but each CPU
    // tells its current clock. CPU 7 is offline: its policy does not answer.
    TestRuntime vr;
    TempRoot root(monitortest::fixture("sysroot-intel-hybrid"));
    for (int cpu = 0; cpu < 16; ++cpu) {
        // CPUs 0–7 run at 3.0 GHz plus 0.1 GHz per index (CPU 3 is 3,300,000 kHz); CPUs 8–15 run
        // at 1.2 GHz.
        const unsigned khz = cpu < 8 ? 3'000'000 + 100'000 * unsigned(cpu) : 1'200'000;
        root.write(fmt::format("/sys/devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", cpu),
                   fmt::format("{}\n", khz));
    }
    // An empty file is how CPU 7 fails to answer, which leaves its clock out of the average.
    root.write("/sys/devices/system/cpu/cpu7/cpufreq/scaling_cur_freq", "");
    auto platform = makeLinuxPlatform(vr.rt, root.path, std::make_unique<MemoryUserDefaults>());
    CPUMonitor monitor(vr.rt, *platform);
    ASSERT_TRUE(monitor.hasClockSource());
    vr.finish(monitor.refresh());
    vr.clock.advance(seconds(1));
    // A second of idle ticks on every CPU: a usage to carry the clocks.
    std::string stat = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (int cpu = 0; cpu < 16; ++cpu)
        stat += fmt::format("cpu{} {} {} {} {} 50 5 7 3 0 0\n", cpu, 1000 + cpu, 10 + cpu, 200 + cpu, 5100 + cpu);
    root.write("/proc/stat", stat);
    vr.finish(monitor.refresh());
    // Performance mean: (3000+3100+3200+3300+3400+3500+3600)/7 = 3300 MHz. Every efficiency CPU
    // reports 1200.
    const auto& s = monitor.latest.value();
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(*s->pCoreCurrentFrequencyMHz, 3300.0);  // 3.0 ... 3.6 GHz, without CPU 7
    EXPECT_DOUBLE_EQ(*s->eCoreCurrentFrequencyMHz, 1200.0);

    // Residencies, where there are some, come first; a machine with neither has no clocks.
    struct Case {
        const char* sysroot;
        bool residencies;
        bool clocks;
    };
    // hasClockSource tells whether any clock source exists; the dynamic_cast tells whether it is
    // the residency engine. The cpufreq machine has the engine, and the hotplug and uniform
    // machines have neither kind.
    for (const Case& c : {Case{"sysroot-cpufreq", true, true}, Case{"sysroot-vm-hotplug", false, false},
                          Case{"sysroot-uniform", false, false}}) {
        TestRuntime v;
        auto p = makeLinuxPlatform(v.rt, monitortest::fixture(c.sysroot), std::make_unique<MemoryUserDefaults>());
        CPUMonitor m(v.rt, *p);
        EXPECT_EQ(m.hasClockSource(), c.clocks) << c.sysroot;
        EXPECT_EQ(dynamic_cast<CPUClockMonitorEngine*>(m.clockSource()) != nullptr, c.residencies) << c.sysroot;
    }
}

}  // namespace
}  // namespace vtl
