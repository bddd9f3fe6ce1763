#pragma once
// The coordinator over this machine's kernel, on a real main loop and worker threads.
#include <functional>
#include <memory>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "platform/async/LoopExecutor.h"

namespace vtl::testing {

struct RealCoordinator {
    SystemClock clock;
    LoopExecutor loop{clock};
    std::unique_ptr<ThreadWorkerPool> pool = std::make_unique<ThreadWorkerPool>(2);
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
    Runtime rt{loop, clock, *pool, log};
    std::unique_ptr<Platform> platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    std::unique_ptr<MetricsCoordinator> coordinator;

    // Builds the coordinator (after the test has adjusted the platform) at a 0.5 s interval.
    MetricsCoordinator& make() {
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        coordinator->preferences.modify([](DisplayPreferences& p) { p.refreshIntervalSeconds = 0.5; });
        return *coordinator;
    }

    // Runs the active loop until `done` holds (checked every 50 ms) or the deadline passes, then
    // stops the loop and lets work already handed to the engines finish.
    bool runActiveUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        using namespace std::chrono_literals;
        bool reached = false;
        std::function<void()> check = [&] {
            if (done()) {
                reached = true;
                loop.quit(0);
                return;
            }
            loop.postAfter(50ms, check);
        };
        loop.post([this] { coordinator->setPollingMode(MetricsCoordinator::PollingMode::active); });
        loop.postAfter(50ms, check);
        auto timeout = loop.postAfter(deadline, [this] { loop.quit(1); });
        loop.run();
        loop.cancel(timeout);
        coordinator->cancelRefreshTask();
        pool.reset();
        return reached;
    }
};

}  // namespace vtl::testing
