#include <gtest/gtest.h>

#include <algorithm>

#include "integration/RealCoordinator.h"

using namespace vtl;
using namespace std::chrono_literals;

// The sampling loop against this machine's kernel: in the active mode it reads the CPU and
// memory, grows the histories and resolves the compact metric, until a deadline.
TEST(MetricsCoordinatorLinux, ActiveLoopSamplesThisMachine) {
    vtl::testing::RealCoordinator m;
    auto& c = m.make();
    auto& sink = m.sink;
    auto* coordinator = &c;
    bool sampled = m.runActiveUntil([&] {
        return c.cpu().latest.value() && c.memory().latest.value() && c.cpuHistory().value().size() >= 2 &&
               c.memoryHistory().value().size() >= 2;
    });

    ASSERT_TRUE(sampled) << "no CPU and memory samples within the deadline";
    const auto& cpu = *coordinator->cpu().latest.value();
    EXPECT_GE(cpu.totalUsage, 0.0);
    EXPECT_LE(cpu.totalUsage, 1.0);
    const auto& memory = *coordinator->memory().latest.value();
    EXPECT_GT(memory.totalBytes, 0u);
    EXPECT_LE(memory.usedBytes, memory.totalBytes);
    for (const auto& p : coordinator->memoryHistory().value()) {
        EXPECT_GT(p.value, 0.0);
        EXPECT_LE(p.value, 1.0);
    }
    EXPECT_TRUE(coordinator->lastProcessRefresh());
    EXPECT_TRUE(DisplayPreferences::isKnownTileID(coordinator->criticalMetric().value()));
    EXPECT_TRUE(sink->contains("Polling mode → active"));
    const std::string csv = coordinator->exportHistoryCSV();
    EXPECT_GE(std::count(csv.begin(), csv.end(), '\n'), 3);
}
