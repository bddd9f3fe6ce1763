#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Services/System/BackgroundHogDetector.h"
#include "platform/sim/SimulatedWorkspace.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using testing::TestRuntime;
using namespace std::chrono_literals;

constexpr std::uint32_t kMe = 501;

ProcessSnapshot process(int pid, double share, std::uint32_t uid = kMe, std::uint64_t resident = 1 << 20) {
    ProcessSnapshot s;
    s.pid = pid;
    s.name = fmt::format("p{}", pid);
    s.executablePath = fmt::format("/opt/p{}", pid);
    s.uid = uid;
    s.cpuPercent = share;
    s.residentMemoryBytes = resident;
    return s;
}

class BackgroundHogDetectorTest : public ::testing::Test {
  protected:
    BackgroundHogDetectorTest() {
        detector.isEnabled.set(true);
        detector.configuration.set({0.15, 20, 1800});
    }
    // One list every 5 s, as the coordinator's refreshes come.
    void feed(const std::vector<ProcessSnapshot>& list, int times = 1) {
        for (int i = 0; i < times; ++i) {
            detector.observe(list);
            vr.clock.advance(5s);
        }
    }
    std::vector<int> reported() const {
        std::vector<int> pids;
        for (const auto& h : detector.hogs.value()) pids.push_back(h.pid);
        return pids;
    }

    TestRuntime vr;
    SimulatedWorkspace workspace;
    BackgroundHogDetector detector{vr.rt, workspace, kMe};
};

// Six equal readings of 0.7 sum to a mean an ulp above 0.7.
TEST_F(BackgroundHogDetectorTest, TheAverageOfSteadyReadingsIsNeverAboveThePeak) {
    feed({process(10, 0.7)}, 6);
    ASSERT_EQ(reported(), std::vector<int>{10});
    const HogReport& hog = detector.hogs.value().front();
    EXPECT_EQ(hog.peakCPU, 0.7);
    EXPECT_LE(hog.averageCPU, hog.peakCPU);
}

// Run as root, the kernel's own threads share the user's id: they are still no hogs.
TEST_F(BackgroundHogDetectorTest, KernelThreadsAreNeverHogs) {
    ProcessSnapshot kernelThread = process(10, 0.9);
    kernelThread.name = "kdamond.0";
    kernelThread.executablePath.reset();
    kernelThread.isKernelThread = true;
    feed({kernelThread, process(20, 0.9)}, 6);
    EXPECT_EQ(reported(), std::vector<int>{20});
}

TEST_F(BackgroundHogDetectorTest, ReportsOwnBackgroundProcessesOnceTheyHeldTheCPULongEnough) {
    workspace.setFrontmostApplicationPid(30);
    const std::vector<ProcessSnapshot> list = {process(10, 0.15), process(20, 0.9, kMe + 1), process(30, 2.0),
                                               process(40, 0.1)};
    feed(list, 4);  // 15 s of gaps
    EXPECT_TRUE(reported().empty());
    feed(list);  // 20 s: threshold reached, equality counts
    ASSERT_EQ(reported(), std::vector<int>{10});
    const HogReport& hog = detector.hogs.value().front();
    EXPECT_EQ(hog.name, "p10");
    EXPECT_EQ(hog.executablePath, "/opt/p10");
    EXPECT_DOUBLE_EQ(hog.activeSeconds, 20);
    EXPECT_DOUBLE_EQ(hog.averageCPU, 0.15);
    EXPECT_EQ(hog.firstObserved, vr.clock.wallNow() - 25s);
    EXPECT_EQ(hog.lastObserved, vr.clock.wallNow() - 5s);

    // The frontmost application and another user's process never gathered observations:
    // neither is reported when it stops being in front or changes nothing.
    workspace.setFrontmostApplicationPid(std::nullopt);
    feed(list);
    EXPECT_EQ(reported(), std::vector<int>{10});
}

TEST_F(BackgroundHogDetectorTest, ActiveTimeCountsOnlyShortGaps) {
    auto at = [&](double s) {
        return BackgroundHogDetector::Observation{vr.clock.continuousNow() + seconds(s), vr.clock.wallNow(), 1.0, 0};
    };
    EXPECT_EQ(BackgroundHogDetector::activeSeconds({}), 0);
    EXPECT_EQ(BackgroundHogDetector::activeSeconds({at(3)}), 0);
    EXPECT_DOUBLE_EQ(BackgroundHogDetector::activeSeconds({at(55), at(0), at(20)}), 20);
    EXPECT_NEAR(BackgroundHogDetector::activeSeconds({at(0), at(29.9), at(59.8)}), 59.8, 1e-6);
    EXPECT_NEAR(BackgroundHogDetector::activeSeconds({at(0), at(29.9), at(59.9)}), 29.9, 1e-6) << "30 s adds nothing";
}

TEST_F(BackgroundHogDetectorTest, KeepsItsFirstDateWhileListedAndForgetsAProcessThatEnded) {
    detector.configuration.set({0.15, 20, 30});
    feed({process(10, 0.5)}, 5);
    const WallTime first = detector.hogs.value().at(0).firstObserved;
    // Below the threshold for long enough to drop out of the report, then busy again.
    feed({process(10, 0.0)}, 10);
    EXPECT_TRUE(reported().empty());
    feed({process(10, 0.5)}, 5);
    ASSERT_EQ(reported(), std::vector<int>{10});
    EXPECT_EQ(detector.hogs.value().front().firstObserved, first);

    // It ends; a new process with its pid starts from nothing.
    feed({process(11, 0.0)});
    feed({process(10, 0.5)}, 4);
    EXPECT_TRUE(reported().empty());
    feed({process(10, 0.5)});
    ASSERT_EQ(reported(), std::vector<int>{10});
    EXPECT_EQ(detector.hogs.value().front().firstObserved, vr.clock.wallNow() - 25s);
}

TEST_F(BackgroundHogDetectorTest, LongestActiveFirstWithThePeakOverEveryObservation) {
    feed({process(10, 0.2), process(20, 0.0)}, 3);
    feed({process(10, 0.05), process(20, 1.8)});
    feed({process(10, 0.3), process(20, 0.6)}, 6);
    ASSERT_EQ(reported(), (std::vector<int>{10, 20}));
    for (const auto& h : detector.hogs.value()) EXPECT_GE(h.peakCPU, h.averageCPU) << h.pid;
    const HogReport& first = detector.hogs.value()[0];
    EXPECT_DOUBLE_EQ(first.peakCPU, 0.3);
    EXPECT_DOUBLE_EQ(first.averageCPU, (3 * 0.2 + 6 * 0.3) / 9);
    EXPECT_DOUBLE_EQ(detector.hogs.value()[1].peakCPU, 1.8);
}

TEST_F(BackgroundHogDetectorTest, OldObservationsLeaveTheWindowAndOffForgetsEverything) {
    // Observations at 0, 5 and 10 s: with a 10 s window the one exactly 10 s old still counts.
    detector.configuration.set({0.15, 10, 10});
    feed({process(10, 1.0)}, 3);
    ASSERT_EQ(reported(), std::vector<int>{10});
    feed({process(10, 0.0)});
    EXPECT_TRUE(reported().empty()) << "the observation at 0 s left the window";

    detector.configuration.set({0.15, 20, 1800});
    feed({process(10, 1.0)}, 5);
    ASSERT_FALSE(reported().empty());
    detector.isEnabled.set(false);
    detector.observe({process(10, 1.0)});
    EXPECT_TRUE(reported().empty());
    detector.isEnabled.set(true);
    feed({process(10, 1.0)}, 4);
    EXPECT_TRUE(reported().empty()) << "switching on starts a new history";
}

// The wall clock set back or forward while a process is busy: its active time is what passed,
// the report comes after 20 s of it as without the jump, and it leaves the window when the
// process has been idle for the window's length. The dates stay those the wall clock gave.
TEST_F(BackgroundHogDetectorTest, AWallClockSetBackOrForwardChangesNoActiveTimeAndNoWindow) {
    const struct {
        const char* name;
        Duration jump;
    } cases[] = {
        {"an hour back", -std::chrono::hours(1)}, {"five minutes back", -std::chrono::minutes(5)},
        {"20 s back", -std::chrono::seconds(20)}, {"20 s forward", std::chrono::seconds(20)},
        {"five minutes forward", std::chrono::minutes(5)}, {"an hour forward", std::chrono::hours(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundHogDetector d{vr.rt, workspace, kMe};
        d.isEnabled.set(true);
        d.configuration.set({0.15, 20, 30});
        auto feedOnce = [&](double share) {
            d.observe({process(10, share)});
            vr.clock.advance(5s);
        };
        const WallTime start = vr.clock.wallNow();
        for (int i = 0; i < 3; ++i) feedOnce(0.5);  // 0, 5 and 10 s
        vr.clock.setWall(vr.clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(c.jump));
        feedOnce(0.5);  // 15 s of active time
        EXPECT_TRUE(d.hogs.value().empty()) << "the jump adds no active time";
        feedOnce(0.5);  // 20 s
        ASSERT_EQ(d.hogs.value().size(), 1u);
        EXPECT_DOUBLE_EQ(d.hogs.value()[0].activeSeconds, 20);
        EXPECT_EQ(d.hogs.value()[0].firstObserved, start);
        EXPECT_EQ(d.hogs.value()[0].lastObserved, vr.clock.wallNow() - 5s);

        // Idle from 25 s on: at 35 s the busy reading at 0 s has left the 30 s window.
        feedOnce(0.0);
        feedOnce(0.0);
        EXPECT_EQ(d.hogs.value().size(), 1u);
        feedOnce(0.0);
        EXPECT_TRUE(d.hogs.value().empty()) << "the report leaves with the window";
    }
}

}  // namespace
}  // namespace vtl
