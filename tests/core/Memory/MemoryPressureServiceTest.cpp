/*
 * Tests MemoryPressureService attached to a real MemoryMonitor and ProcessManager on a simulated
 * platform. Each test writes the monitor's latest sample and pressure level, or the process list,
 * directly, and then checks the service's event log, relief calls and cleanup suggestions.
 * Pressure changes reach the service synchronously, since events appear right after set(). The
 * relief's published time and byte count, by contrast, wait for the executor. The relief function
 * is a counter that returns 4096 bytes, so tests can see how often relief runs and when its
 * results appear.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Services/Memory/MemoryMonitor.h"
#include "Services/Memory/MemoryPressureService.h"
#include "Services/System/ProcessManager.h"
#include "platform/Platform.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using testing::TestRuntime;
using Pressure = MemoryStats::Pressure;
using namespace std::chrono_literals;

class MemoryPressureServiceTest : public ::testing::Test {
  protected:
    // Attaching in the constructor means every test starts subscribed, from the monitor's initial
    // normal level.
    MemoryPressureServiceTest() { service.attach(&memory, &processes); }

    void setUsed(std::uint64_t used, std::uint64_t total) {
        MemoryStats m;
        m.usedBytes = used;
        m.totalBytes = total;
        memory.latest.set(m);
    }
    // Lists the logged transitions as (from, to) pairs in the order the service holds them, newest
    // first.
    std::vector<std::pair<Pressure, Pressure>> transitions() const {
        std::vector<std::pair<Pressure, Pressure>> out;
        for (const auto& e : service.events.value()) out.emplace_back(e.from, e.to);
        return out;
    }

    TestRuntime vr;
    std::unique_ptr<Platform> platform = makeSimulatedMac(vr.rt);
    MemoryMonitor memory{vr.rt, *platform};
    ProcessManager processes{vr.rt, *platform};
    int reliefs = 0;
    // Relief function: counts its calls and reports 4096 bytes freed, the amount the later checks
    // expect.
    MemoryPressureService service{vr.rt, [this] {
                                      ++reliefs;
                                      return std::uint64_t(4096);
                                  }};
};

TEST_F(MemoryPressureServiceTest, RecordsEachTransitionNewestFirst) {
    setUsed(8ull << 30, 16ull << 30);
    memory.pressure.set(Pressure::warning);
    memory.pressure.send(Pressure::warning);  // repeated level: nothing new
    vr.clock.advance(3s);
    setUsed(999, 1000);
    memory.pressure.set(Pressure::critical);
    ASSERT_EQ(transitions(), (std::vector<std::pair<Pressure, Pressure>>{{Pressure::warning, Pressure::critical},
                                                                         {Pressure::normal, Pressure::warning}}));
    const auto& events = service.events.value();
    // The first transition was logged with 8 GiB of 16 GiB used, a fraction of 0.5. The second, at
    // 999 of 1000, shows in the log as 99%, not rounded up to 100.
    EXPECT_DOUBLE_EQ(events[1].usedFraction, 0.5);
    EXPECT_EQ(events[0].timestamp, vr.clock.wallNow());
    EXPECT_NE(events[0].id, events[1].id);
    // Ids differ per event and are 36 characters long.
    EXPECT_EQ(events[0].id.size(), 36u);
    EXPECT_TRUE(vr.logSink->contains("pressure normal → warning at used=50%"));
    EXPECT_TRUE(vr.logSink->contains("pressure warning → critical at used=99%"));

    // Without a reading the fraction is 0; the log holds the newest 64.
    memory.latest.set(std::nullopt);
    // Seventy alternating changes starting from critical. At i = 0 the level goes to normal, and
    // every later step changes level, so all 70 become events, trimmed to the newest
    // kMaximumEvents. Since i = 69 is odd, the newest event goes to critical, with no reading
    // behind it.
    for (int i = 0; i < 70; ++i) memory.pressure.set(i % 2 ? Pressure::critical : Pressure::normal);
    EXPECT_EQ(service.events.value().size(), MemoryPressureService::kMaximumEvents);
    EXPECT_EQ(service.events.value().front().usedFraction, 0);
    EXPECT_EQ(service.events.value().front().to, Pressure::critical);

    // Re-attaching starts from the monitor's level without an event.
    const auto before = service.events.value().size();
    // Re-attaching adopts the monitor's current level, critical, without logging anything; the
    // next change is logged from there.
    service.attach(&memory, &processes);
    EXPECT_EQ(service.events.value().size(), before);
    memory.pressure.set(Pressure::warning);
    EXPECT_EQ(service.events.value().front().from, Pressure::critical);
}

TEST_F(MemoryPressureServiceTest, AutomaticReliefOnEveryRiseButNeverOnTheWayBack) {
    // A rise before autoRelieveOnPressure is enabled runs no relief.
    memory.pressure.set(Pressure::warning);
    EXPECT_EQ(reliefs, 0) << "off unless asked for";
    service.autoRelieveOnPressure.set(true);
    memory.pressure.set(Pressure::critical);
    memory.pressure.set(Pressure::warning);
    memory.pressure.set(Pressure::normal);
    // The relief function runs synchronously inside the level changes, twice for this sequence.
    // lastReliefAt and the freed count are published only once the executor runs.
    EXPECT_EQ(reliefs, 2);
    EXPECT_FALSE(service.lastReliefAt.value()) << "published on the main thread";
    vr.exec.runUntilIdle();
    EXPECT_EQ(service.lastReliefBytesFreed.value(), 4096);
    EXPECT_EQ(service.lastReliefAt.value(), vr.clock.wallNow());
    // A manual relief goes through the executor, adding a third call and the log line.
    service.relieveOwnProcess();
    vr.exec.runUntilIdle();
    EXPECT_EQ(reliefs, 3);
    EXPECT_TRUE(vr.logSink->contains("self pressure relief: ~4096 bytes"));
}

// Builds a snapshot whose resident memory is given in MiB and shifted left by 20 into bytes. It is
// owned by the current user unless uid says otherwise.
ProcessSnapshot process(int pid, const std::string& name, std::optional<std::string> path, std::uint64_t mb,
                        std::uint32_t uid = static_cast<std::uint32_t>(::getuid())) {
    ProcessSnapshot s;
    s.pid = pid;
    s.name = name;
    s.executablePath = std::move(path);
    s.uid = uid;
    s.residentMemoryBytes = mb << 20;
    return s;
}

TEST_F(MemoryPressureServiceTest, SuggestsTheUsersLargestProcessesButNeverTheSystemOrTheSession) {
    // Only pids 10–13 and 29 qualify. Pid 20 has no executable path, 21 lives under /usr/libexec,
    // 22 belongs to another user, and 23–28 are session or system processes, even though each of
    // those is among the largest.
    processes.processes.set({
        process(10, "notes", "/opt/notes/notes", 500),
        process(11, "browser", "/usr/lib/browser/browser", 2048),
        process(12, "ide", "/home/me/ide/bin/ide", 2048),
        process(13, "player", "/usr/bin/player", 1024),
        process(20, "nopath", std::nullopt, 9000),
        process(21, "helper", "/usr/libexec/helper", 9000),
        process(22, "theirs", "/opt/theirs", 9000, static_cast<std::uint32_t>(::getuid()) + 1),
        process(23, "gnome-shell", "/usr/bin/gnome-shell", 9000),
        process(24, "Xwayland", "/usr/bin/Xwayland", 9000),
        process(25, "pipewire-pulse", "/usr/bin/pipewire-pulse", 9000),
        process(26, "xdg-desktop-por", "/usr/libexec/xdg-desktop-portal", 9000),
        process(27, "dbus-broker-lau", "/usr/bin/dbus-broker-launch", 9000),
        process(28, "systemd", "/usr/lib/systemd/systemd", 9000),
        process(29, "daemon", "/usr/sbinx/daemon", 100),
    });
    std::vector<int> pids;
    for (const auto& p : service.suggestedCleanupTargets(4)) pids.push_back(p.pid);
    // Largest first: the two 2048 MiB processes, then 1024, then 500. The 100 MiB daemon comes
    // fifth and is cut by the limit of 4.
    EXPECT_EQ(pids, (std::vector<int>{11, 12, 13, 10}));
    EXPECT_EQ(service.suggestedCleanupTargets(10).size(), 5u) << "a folder merely named like a system one is fine";
    EXPECT_TRUE(service.suggestedCleanupTargets(0).empty());

    // Detaching the process manager leaves the service without a process list.
    service.attach(&memory, nullptr);
    EXPECT_TRUE(service.suggestedCleanupTargets(3).empty()) << "no process list, no suggestion";
}

}  // namespace
}  // namespace vtl
