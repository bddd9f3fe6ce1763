#include <gtest/gtest.h>

#include <algorithm>

#include "Services/CoordinatorFactory.h"
#include "Services/Localization.h"
#include "platform/async/LoopExecutor.h"

using namespace vtl;
using namespace std::chrono_literals;

// The sampling loop against this machine's kernel: in the active mode it reads the CPU and
// memory, grows the histories and resolves the compact metric, until a deadline.
TEST(MetricsCoordinatorLinux, ActiveLoopSamplesThisMachine) {
    SystemClock clock;
    LoopExecutor loop(clock);
    auto pool = std::make_unique<ThreadWorkerPool>(2);
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    Runtime rt{loop, clock, *pool, log};
    auto platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());
    Localization localization([] { return std::vector<std::string>{"en"}; });
    auto coordinator = makeMetricsCoordinator(rt, *platform, localization);
    coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 0.5; });

    bool sampled = false;
    std::function<void()> check = [&] {
        const auto& c = *coordinator;
        if (c.cpu().latest.value() && c.memory().latest.value() && c.cpuHistory().value().size() >= 2 &&
            c.memoryHistory().value().size() >= 2) {
            sampled = true;
            loop.quit(0);
            return;
        }
        loop.postAfter(50ms, check);
    };
    loop.post([&] { coordinator->setPollingMode(MetricsCoordinator::PollingMode::active); });
    loop.postAfter(50ms, check);
    loop.postAfter(30s, [&] { loop.quit(1); });
    loop.run();

    coordinator->cancelRefreshTask();
    // Let work already handed to the engines finish before anything it touches goes away.
    pool.reset();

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
