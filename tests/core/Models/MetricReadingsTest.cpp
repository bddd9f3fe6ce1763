/*
 * Checks the values the model types derive from their raw fields. Battery health is graded from
 * the ratio of current to design capacity. Fan load is averaged over only the fans with usable
 * bounds. A process may be modified only when the pid, owner, executable path and name all pass a
 * per-platform table of system locations. The shared empty readings keep their first timestamp,
 * and the enums convert to and from their case names exactly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Models/ANEReading.h"
#include "Models/BatteryReading.h"
#include "Models/DiskIOSnapshot.h"
#include "Models/FanStats.h"
#include "Models/MemoryStats.h"
#include "Models/NetworkInterfaceSnapshot.h"
#include "Models/ProcessSnapshot.h"
#include "Models/SystemInfo.h"
#include "Models/ThermalStats.h"
#include "support/TestRuntime.h"

using namespace vtl;
using namespace std::chrono_literals;

// The grades step down at ratios of 0.9, 0.8 and 0.7: 4499 / 5000 = 0.8998 is good, 3999 / 5000 is
// fair and 3499 / 5000 is poor. A missing capacity, or a design capacity of zero or below, is
// unknown.
TEST(BatteryReading, HealthGradeFromCapacityRatio) {
    using G = BatteryReading::HealthGrade;
    struct Case {
        std::optional<int> current, design;
        G grade;
    } const cases[] = {
        {4500, 5000, G::excellent},  // exactly 0.9
        {6000, 5000, G::excellent},  // above 1
        {4499, 5000, G::good},
        {4000, 5000, G::good},
        {3999, 5000, G::fair},
        {3500, 5000, G::fair},
        {3499, 5000, G::poor},
        {0, 5000, G::poor},
        {4500, 0, G::unknown},
        {4500, -1, G::unknown},
        {std::nullopt, 5000, G::unknown},
        {4500, std::nullopt, G::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current.value_or(-999) << " of " << c.design.value_or(-999));
        EXPECT_EQ(BatteryReading::grade(c.current, c.design), c.grade);
    }
}

// Each fan's load is (rpm − min) / (max − min), clamped to 0…1; for example (3600 − 1200) / 4800 =
// 0.5. Only fans with a known speed and with min below max count toward the load. maxRPM ignores
// the bounds, so in the mixed case the unbounded fan's 9000 is the maximum while the load is the
// mean of 0 and 1.
TEST(FanStats, HighestSpeedAndMeanLoad) {
    auto fan = [](int index, std::optional<int> rpm, std::optional<int> min, std::optional<int> max) {
        return FanReading{index, rpm, std::nullopt, min, max};
    };
    struct Case {
        const char* name;
        std::vector<FanReading> fans;
        std::optional<int> maxRPM;
        std::optional<double> averageLoad;
    } const cases[] = {
        {"no fans", {}, std::nullopt, std::nullopt},
        {"below the minimum counts as 0", {fan(0, 800, 1200, 6000)}, 800, 0.0},
        {"above the maximum counts as 1", {fan(0, 7000, 1200, 6000)}, 7000, 1.0},
        {"halfway", {fan(0, 3600, 1200, 6000)}, 3600, 0.5},
        {"only a maximum: no load, still a speed", {fan(0, 2500, std::nullopt, 6000)}, 2500, std::nullopt},
        {"min equal to max is skipped", {fan(0, 2000, 3000, 3000)}, 2000, std::nullopt},
        {"min above max is skipped", {fan(0, 2000, 5000, 3000)}, 2000, std::nullopt},
        {"mean over the qualifying fans only",
         {fan(0, 800, 1200, 6000), fan(1, 9000, std::nullopt, std::nullopt), fan(2, 7000, 1200, 6000)},
         9000,
         0.5},
        {"speeds unknown (a read that stopped): no speed, no load",
         {fan(0, std::nullopt, 1200, 6000), fan(1, std::nullopt, std::nullopt, std::nullopt)},
         std::nullopt,
         std::nullopt},
        {"an unknown speed is left out", {fan(0, std::nullopt, 1200, 6000), fan(1, 3600, 1200, 6000)}, 3600, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FanStats stats{c.fans, {}};
        EXPECT_EQ(stats.maxRPM(), c.maxRPM);
        ASSERT_EQ(stats.averageLoad().has_value(), c.averageLoad.has_value());
        if (c.averageLoad) {
            EXPECT_DOUBLE_EQ(*stats.averageLoad(), *c.averageLoad);
        }
    }
}

// In these rows a pid of 99 is refused and 100 is allowed. The owner must equal the given uid and
// the path must be known. The two tables then reject different path prefixes and names. Prefixes
// match byte for byte and include their trailing slash, and names must match exactly, so
// "/USR/SBIN" and "systemd-user" pass both tables.
TEST(ProcessSnapshot, ModifiableOnlyForOwnNonSystemProcessesUnderEitherTable) {
    using Locations = ProcessSnapshot::SystemLocations;
    constexpr std::uint32_t me = 501, other = 0;
    struct Case {
        const char* name;
        std::int32_t pid;
        std::uint32_t uid;
        std::optional<std::string> path;
        std::string processName;
        bool onLinux, onMac;
    } const cases[] = {
        {"own program in /usr/local/bin", 100, me, "/usr/local/bin/tool", "tool", true, true},
        {"pid below 100", 99, me, "/usr/local/bin/tool", "tool", false, false},
        {"another user's process", 4000, other, "/usr/local/bin/tool", "tool", false, false},
        {"no known executable", 4000, me, std::nullopt, "tool", false, false},
        {"/usr/bin is where Linux keeps user programs", 4000, me, "/usr/bin/editor", "editor", true, false},
        {"/bin likewise", 4000, me, "/bin/bash", "bash", true, false},
        {"/usr/sbin is the system's on both", 4000, me, "/usr/sbin/daemon", "daemon", false, false},
        {"/sbin is the system's on both", 4000, me, "/sbin/init", "init", false, false},
        {"/usr/libexec is the system's on both", 4000, me, "/usr/libexec/agent", "agent", false, false},
        {"systemd's own folder", 4000, me, "/usr/lib/systemd/systemd", "x", false, true},
        {"systemd's older folder", 4000, me, "/lib/systemd/systemd-helper", "x", false, true},
        {"the Mac's /System", 4000, me, "/System/Library/agent", "agent", true, false},
        {"a process named systemd", 4000, me, "/opt/bin/systemd", "systemd", false, true},
        {"a process named launchd", 4000, me, "/opt/bin/launchd", "launchd", true, false},
        {"a process named kernel_task", 4000, me, "/opt/bin/k", "kernel_task", true, false},
        {"prefixes are case-sensitive", 4000, me, "/USR/SBIN/daemon", "daemon", true, true},
        {"a prefix needs its trailing slash", 4000, me, "/usr/sbinx/tool", "tool", true, true},
        {"names compare exactly", 4000, me, "/opt/bin/systemd-user", "systemd-user", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessSnapshot p{c.pid, c.processName, c.path, c.uid, 0.1, 1024, 3, 0, {}};
        EXPECT_EQ(p.isModifiable(me, Locations::forLinux()), c.onLinux);
        EXPECT_EQ(p.isModifiable(me, Locations::forMac()), c.onMac);
    }
}

// The overload with no arguments compares against the uid from getuid. /usr/bin is refused under
// the Mac table, so accepting this path shows the Linux table is used.
TEST(ProcessSnapshot, ModifiableByDefaultChecksTheRunningUserOnLinux) {
    const auto self = static_cast<std::uint32_t>(::getuid());
    ProcessSnapshot mine{4000, "editor", "/usr/bin/editor", self, 0, 0, 1, 0, {}};
    EXPECT_TRUE(mine.isModifiable());
    ProcessSnapshot theirs = mine;
    // Any other uid makes the process someone else's.
    theirs.uid = self + 1;
    EXPECT_FALSE(theirs.isModifiable());
}

TEST(DiskIOSnapshot, IdentityIsTheDeviceNameElseTheDisplayName) {
    DiskIOSnapshot named{"Main disk", std::string("nvme0n1"), 1, 2, 3, 4};
    DiskIOSnapshot unnamed{"Main disk", std::nullopt, 1, 2, 3, 4};
    EXPECT_EQ(named.id(), "nvme0n1");
    EXPECT_EQ(unnamed.id(), "Main disk");
}

// empty() returns the same instance on every call, so moving the clock an hour leaves its
// timestamp unchanged.
TEST(EmptyReadings, AreCreatedOnceWithNothingKnown) {
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    const ANEReading& ane = ANEReading::empty(clock);
    const FanStats& fans = FanStats::empty(clock);
    EXPECT_FALSE(ane.utilization || ane.watts || ane.activeJobs);
    EXPECT_TRUE(fans.fans.empty());
    EXPECT_FALSE(fans.maxRPM());

    clock.advance(1h);
    EXPECT_EQ(ANEReading::empty(clock).timestamp, ane.timestamp);
    EXPECT_EQ(FanStats::empty(clock).timestamp, fans.timestamp);
}

namespace {
// The named cases come first, in this order; a platform may add cases after them.
template <class E>
void expectRawValuesRoundTrip(std::vector<std::string_view> names) {
    // allCases gives every case, and the first names.size() of them must carry the given raw names
    // in order. Each case must then parse back from its own raw value, and an empty string must
    // parse to nothing.
    const auto& cases = allCases<E>();
    ASSERT_GE(cases.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rawValue(cases[i]), names[i]);
    for (E e : cases) EXPECT_EQ(fromRawValue<E>(rawValue(e)), e) << rawValue(e);
    EXPECT_FALSE(fromRawValue<E>(""));
}
}  // namespace

TEST(TextValuedEnums, CaseNamesInOrderParseBackExactly) {
    expectRawValuesRoundTrip<MemoryStats::Pressure>({"normal", "warning", "critical"});
    expectRawValuesRoundTrip<ThermalStats::Level>({"nominal", "fair", "serious", "critical"});
    expectRawValuesRoundTrip<BatteryReading::PowerSource>({"battery", "acAdapter", "unknown"});
    expectRawValuesRoundTrip<BatteryReading::ChargingState>({"charging", "discharging", "full", "acIdle", "unknown"});
    expectRawValuesRoundTrip<NetworkInterfaceSnapshot::Kind>(
        {"wifi", "ethernet", "loopback", "cellular", "vpn", "other"});
    expectRawValuesRoundTrip<SystemInfo::Architecture>({"appleSilicon", "intel", "unknown"});
    // Parsing is case-sensitive, so a name that differs only in letter case is refused.
    EXPECT_FALSE(fromRawValue<ThermalStats::Level>("Fair"));
    EXPECT_FALSE(fromRawValue<BatteryReading::PowerSource>("acadapter"));
}
