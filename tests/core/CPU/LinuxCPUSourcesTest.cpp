#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "Models/CoreLayout.h"
#include "Services/CPU/CPUMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxHostStatistics.h"

using namespace vtl;
using namespace vtl::monitortest;

namespace {

std::unique_ptr<Platform> linuxAt(TestRuntime& v, const std::filesystem::path& root) {
    return makeLinuxPlatform(v.rt, root, std::make_unique<MemoryUserDefaults>());
}

std::vector<ClusterType> clusters(const std::string& letters) {
    std::vector<ClusterType> out;
    for (char c : letters) out.push_back(c == 'E' ? ClusterType::efficiency : ClusterType::performance);
    return out;
}

// A /proc/stat whose CPU rows carry the given (user, system, idle) ticks.
std::string procStat(const std::vector<std::array<unsigned, 3>>& rows) {
    std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += "cpu" + std::to_string(i) + " " + std::to_string(rows[i][0]) + " 0 " + std::to_string(rows[i][1]) +
                " " + std::to_string(rows[i][2]) + " 0 0 0 0 0 0\n";
    return text + "intr 1 2 3\nctxt 4\n";
}

}  // namespace

TEST(LinuxCPUSources, CoreLayoutOfEachFixtureMachine) {
    struct Case {
        const char* sysroot;
        int p, e;
        std::string map;
        std::vector<double> pSteps, eSteps;
        std::optional<double> pMax, eMax;
    };
    const Case cases[] = {
        // Intel hybrid under intel_pstate: no step tables, maxima from cpuinfo_max_freq. The
        // firmware declares hot-plug slots (possible 0-19) that neither core list names.
        {"sysroot-intel-hybrid", 8, 8, "PPPPPPPPEEEEEEEE", {}, {}, 4700, 3400},
        // ARM: little cores first in CPU order; the big cores' steps come from time_in_state.
        {"sysroot-arm-biglittle",
         4,
         4,
         "EEEEPPPP",
         {710.4, 825.6, 1056, 1286.4, 1574.4, 1804.8, 2092.8, 2419.2},
         {300, 576, 768, 1017.6, 1248, 1324.8, 1516.8, 1612.8, 1708.8, 1804.8},
         2419.2,
         1804.8},
        // Uniform: one level over the online CPUs (CPU 3 is offline), its table ascending
        // under the performance cluster.
        {"sysroot-uniform", 3, 0, "PPP", {1200, 2000, 2800, 3600}, {}, 3600, std::nullopt},
        // A virtual machine with 16 possible CPUs of which 8 are online, without cpufreq.
        {"sysroot-vm-hotplug", 8, 0, "PPPPPPPP", {}, {}, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        TestRuntime v;
        auto platform = linuxAt(v, fixture(c.sysroot));
        auto l = CoreLayout::detect(*platform->sysctl, *platform->registry, v.log);
        ASSERT_TRUE(l) << c.sysroot;
        EXPECT_EQ(l->pCoreCount, c.p) << c.sysroot;
        EXPECT_EQ(l->eCoreCount, c.e) << c.sysroot;
        EXPECT_EQ(l->clusterMap, clusters(c.map)) << c.sysroot;
        ASSERT_EQ(l->pCoreFrequencyStepsMHz.size(), c.pSteps.size()) << c.sysroot;
        for (std::size_t i = 0; i < c.pSteps.size(); ++i)
            EXPECT_NEAR(l->pCoreFrequencyStepsMHz[i], c.pSteps[i], 1e-9) << c.sysroot;
        ASSERT_EQ(l->eCoreFrequencyStepsMHz.size(), c.eSteps.size()) << c.sysroot;
        for (std::size_t i = 0; i < c.eSteps.size(); ++i)
            EXPECT_NEAR(l->eCoreFrequencyStepsMHz[i], c.eSteps[i], 1e-9) << c.sysroot;
        ASSERT_EQ(l->pCoreMaxMHz.has_value(), c.pMax.has_value()) << c.sysroot;
        if (c.pMax) {
            EXPECT_NEAR(*l->pCoreMaxMHz, *c.pMax, 1e-9) << c.sysroot;
        }
        ASSERT_EQ(l->eCoreMaxMHz.has_value(), c.eMax.has_value()) << c.sysroot;
        if (c.eMax) {
            EXPECT_NEAR(*l->eCoreMaxMHz, *c.eMax, 1e-9) << c.sysroot;
        }
        EXPECT_TRUE(v.logSink->records().empty()) << c.sysroot;
    }
}

TEST(LinuxCPUSources, ProcStatRowsOfTheOnlineCPUs) {
    {
        LinuxHostStatistics host(fixture("sysroot-intel-hybrid"));
        std::uint32_t n = 0;
        std::vector<std::uint32_t> info;
        ASSERT_EQ(host.processorLoadInfo(n, info), kKernSuccess);
        ASSERT_EQ(n, 16u) << "the hot-plug slots have no rows";
        ASSERT_EQ(info.size(), 64u);
        // cpu5: user 1005 nice 15 system 205 idle 5005 iowait 50 irq 5 softirq 7 steal 3
        EXPECT_EQ(info[20], 1005u);             // user
        EXPECT_EQ(info[21], 205u + 5 + 7 + 3);  // system + irq + softirq + steal
        EXPECT_EQ(info[22], 5005u + 50);        // idle + iowait
        EXPECT_EQ(info[23], 15u);               // nice
    }
    {
        LinuxHostStatistics host(fixture("sysroot-uniform"));
        std::uint32_t n = 0;
        std::vector<std::uint32_t> info{9, 9, 9};  // a reused buffer is replaced
        ASSERT_EQ(host.processorLoadInfo(n, info), kKernSuccess);
        ASSERT_EQ(n, 3u) << "the offline CPU has no row";
        ASSERT_EQ(info.size(), 12u);
        EXPECT_EQ(info[8], 502u);
    }
    {  // rows keep the kernel's order with their CPU numbers, counters are kept modulo 2^32,
        // a line too short is skipped
        std::vector<std::uint32_t> info;
        std::vector<int> cpus;
        std::string text =
            "cpu  1 1 1 1\ncpu0 4294967301 0 1 2 0 0 0 0\ncpu1 1 2\ncpu2 1 0 0 9\ncpu7 5 5 5 5 5 5 5 5\nintr 0\n";
        ASSERT_TRUE(LinuxHostStatistics::parseProcStat(text, info, cpus));
        EXPECT_EQ(info, (std::vector<std::uint32_t>{5, 1, 2, 0, 1, 0, 9, 0, 5, 20, 10, 5}));
        EXPECT_EQ(cpus, (std::vector<int>{0, 2, 7}));
        EXPECT_FALSE(LinuxHostStatistics::parseProcStat("garbage\n", info, cpus));
    }
    {  // no /proc/stat: a failure, not zeros
        TempRoot root;
        LinuxHostStatistics host(root.path);
        std::uint32_t n = 7;
        std::vector<std::uint32_t> info;
        EXPECT_NE(host.processorLoadInfo(n, info), kKernSuccess);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(info.empty());
    }
}

TEST(LinuxCPUSources, TheSetOfRowsIsNamedAnewWhenACPULeavesOrJoins) {
    TempRoot root;
    LinuxHostStatistics host(root.path);
    std::uint32_t n = 0;
    std::vector<std::uint32_t> info;
    auto read = [&](const std::vector<std::array<unsigned, 3>>& rows, std::vector<int> cpus) {
        std::string text = "cpu  1 2 3 4\n";
        for (std::size_t i = 0; i < rows.size(); ++i)
            text += fmt::format("cpu{} {} 0 {} {}\n", cpus[i], rows[i][0], rows[i][1], rows[i][2]);
        root.write("/proc/stat", text);
        EXPECT_EQ(host.processorLoadInfo(n, info), kKernSuccess);
        return host.processorSetGeneration();
    };
    const auto first = read({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 1, 2});
    EXPECT_EQ(read({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {0, 1, 2}), first) << "same CPUs, new counters";
    const auto left = read({{3, 3, 3}, {3, 3, 3}}, {0, 2});
    EXPECT_NE(left, first);
    EXPECT_EQ(n, 2u);
    const auto swapped = read({{4, 4, 4}, {4, 4, 4}}, {0, 1});  // 2 left as 1 came back
    EXPECT_NE(swapped, left) << "as many rows, but other CPUs";
    EXPECT_NE(read({{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {0, 1, 2}), swapped);
}

// A CPU monitor over a copy of a fixture machine, whose files the test rewrites.
class LinuxCPUMonitor : public ::testing::Test {
  protected:
    void load(const char* sysroot) {
        root.emplace(fixture(sysroot));
        platform = linuxAt(v, root->path);
        monitor.emplace(v.rt, *platform);
    }
    TestRuntime v;
    std::optional<TempRoot> root;
    std::unique_ptr<Platform> platform;
    std::optional<CPUMonitor> monitor;
};

TEST_F(LinuxCPUMonitor, SplitsAnIntelHybridByItsCoreLists) {
    load("sysroot-intel-hybrid");
    ASSERT_TRUE(monitor->layout());

    std::vector<std::array<unsigned, 3>> rows(16, {100, 100, 1000});
    root->write("/proc/stat", procStat(rows));
    v.finish(monitor->refresh());
    EXPECT_FALSE(monitor->latest.value());

    // CPU 2 (a big core) fully busy, CPU 12 (a small core) half busy.
    for (auto& r : rows) r[2] += 100;
    rows[2] = {200, 100, 1000};
    rows[12] = {150, 100, 1050};
    root->write("/proc/stat", procStat(rows));
    v.clock.advance(std::chrono::seconds(1));
    v.finish(monitor->refresh());
    auto& s = monitor->latest.value();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->pPerCore.size(), 8u);
    ASSERT_EQ(s->ePerCore.size(), 8u);
    EXPECT_DOUBLE_EQ(s->pPerCore[2], 1.0);
    EXPECT_DOUBLE_EQ(s->ePerCore[4], 0.5);
    EXPECT_DOUBLE_EQ(s->pCoreUsage, 1.0 / 8);
    EXPECT_DOUBLE_EQ(s->eCoreUsage, 0.5 / 8);
    EXPECT_TRUE(v.logSink->contains("CPUMonitor ready — 8 P-cores, 8 E-cores"));
}

TEST_F(LinuxCPUMonitor, ACPUThatLeavesOrReturnsNeverGivesAValueFromAMissingRow) {
    // A virtual machine with 16 possible CPUs, 8 of them online.
    load("sysroot-vm-hotplug");
    ASSERT_TRUE(monitor->layout());
    ASSERT_EQ(monitor->layout()->pCoreCount, 8);
    ASSERT_EQ(monitor->layout()->eCoreCount, 0);

    // Cumulative (user, system, idle) per CPU; each tick adds `busy` and `idle` to the online ones.
    std::vector<std::array<unsigned, 3>> ticks(8, {1000, 200, 5000});
    int published = 0;
    auto sub = monitor->latest.subscribe([&](auto&) { ++published; });
    auto tick = [&](const std::vector<int>& online, unsigned busy, unsigned idle) {
        std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
        for (int cpu : online) {
            auto& t = ticks[std::size_t(cpu)];
            t[0] += busy;
            t[2] += idle;
            text += fmt::format("cpu{} {} 0 {} {} 0 0 0 0 0 0\n", cpu, t[0], t[1], t[2]);
        }
        root->write("/proc/stat", text + "intr 1 2 3\n");
        root->write("/sys/devices/system/cpu/online", fmt::format("{}\n", fmt::join(online, ",")));
        v.clock.advance(std::chrono::seconds(1));
        v.finish(monitor->refresh());
    };
    const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<int> without5{0, 1, 2, 3, 4, 6, 7};

    tick(all, 0, 100);  // primes
    tick(all, 100, 0);  // everything busy: the offline slots count for nothing
    ASSERT_EQ(published, 1);
    EXPECT_DOUBLE_EQ(monitor->latest.value()->totalUsage, 1.0);
    EXPECT_EQ(monitor->latest.value()->perCoreUsage.size(), 8u);

    tick(without5, 100, 0);  // CPU 5 leaves: its row has no partner, so no value this tick
    EXPECT_EQ(published, 1);
    tick(without5, 50, 50);  // samples go on over the CPUs online now
    ASSERT_EQ(published, 2);
    EXPECT_EQ(monitor->latest.value()->perCoreUsage, std::vector<double>(7, 0.5));
    EXPECT_DOUBLE_EQ(monitor->latest.value()->totalUsage, 0.5);
    EXPECT_EQ(monitor->layout()->pCoreCount, 7);

    tick(all, 25, 75);  // CPU 5 returns: no value this tick either
    EXPECT_EQ(published, 2);
    tick(all, 25, 75);
    ASSERT_EQ(published, 3);
    EXPECT_EQ(monitor->latest.value()->perCoreUsage, std::vector<double>(8, 0.25));
    EXPECT_EQ(monitor->layout()->pCoreCount, 8);
}

// A /proc/stat whose rows and the online CPUs disagree (a container's narrowed view) takes the
// layout again, says so, and measures the rows it has rather than stopping; when the rows and
// the CPUs agree again, the machine's own layout comes back.
TEST_F(LinuxCPUMonitor, RowsThatDisagreeWithTheOnlineCPUsTakeTheLayoutAgainAndTheUsageGoesOn) {
    load("sysroot-vm-hotplug");  // 8 CPUs online
    ASSERT_EQ(monitor->layout()->pCoreCount, 8);
    unsigned busy = 0;
    auto tick = [&](int rows) {
        busy += 50;
        std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
        for (int cpu = 0; cpu < rows; ++cpu) text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0 0 0\n", cpu, busy, busy);
        root->write("/proc/stat", text + "intr 1 2 3\n");
        v.clock.advance(std::chrono::seconds(1));
        v.finish(monitor->refresh());
    };
    const std::string stat = (root->path / "proc/stat").string();
    tick(4);
    tick(4);
    EXPECT_TRUE(v.logSink->contains(stat + " has 4 CPU rows and the layout 8 CPUs: taking the layout again"));
    EXPECT_TRUE(
        v.logSink->contains("The layout still has 8 CPUs: measuring the 4 rows of " + stat + " as one cluster"));
    ASSERT_TRUE(monitor->latest.value());
    EXPECT_EQ(monitor->latest.value()->perCoreUsage, std::vector<double>(4, 0.5));
    EXPECT_EQ(monitor->layout()->pCoreCount, 4);

    tick(8);  // other CPUs: the layout is read again, and this interval gives nothing
    tick(8);
    EXPECT_EQ(monitor->latest.value()->perCoreUsage, std::vector<double>(8, 0.5));
    EXPECT_EQ(monitor->layout()->pCoreCount, 8);
}

// A /proc/stat the kernel answers with EIO is named with its error, shows no usage while it
// fails, and its recovery is logged.
TEST_F(LinuxCPUMonitor, AFailedReadOfProcStatNamesTheFileAndTheErrorAndShowsNoUsage) {
    load("sysroot-vm-hotplug");
    const auto stat = root->path / "proc/stat";
    auto refresh = [&] {
        v.clock.advance(std::chrono::seconds(1));
        v.finish(monitor->refresh());
    };
    unsigned busy = 0;
    auto write = [&] {
        busy += 10;
        std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
        for (int cpu = 0; cpu < 8; ++cpu) text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0 0 0\n", cpu, busy, busy);
        root->write("/proc/stat", text);
    };
    write();
    refresh();
    write();
    refresh();
    ASSERT_TRUE(monitor->latest.value());

    // Reading the test's own memory from address 0 is a read the kernel answers with EIO.
    std::filesystem::remove(stat);
    std::filesystem::create_symlink("/proc/self/mem", stat);
    refresh();
    EXPECT_TRUE(v.logSink->contains("Could not read " + stat.string() + ": Input/output error"));
    EXPECT_FALSE(v.logSink->contains("kr="));
    EXPECT_FALSE(monitor->latest.value()) << "unknown, not the last figure";

    std::filesystem::remove(stat);
    write();
    refresh();
    ASSERT_TRUE(monitor->latest.value());
    EXPECT_TRUE(v.logSink->contains(stat.string() + " recovered after 1 failure in 1 s"));
}
