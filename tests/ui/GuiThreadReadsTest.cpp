// The GUI thread reads no file of /proc or /sys once the program has started: the real program
// (menu-bar controller, strip, popover and every page) over this machine's kernel, on a real
// event loop with worker threads, while the file layer reports every read made on the GUI
// thread. A read there would hold the event loop for as long as its driver takes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Controllers/MenuBarController.h"
#include "UiTestSupport.h"
#include "Views/PopoverView.h"
#include "platform/Platform.h"
#include "platform/async/Clock.h"
#include "platform/async/WorkerPool.h"
#include "platform/linux/ReadWatch.h"
#include "platform/qt/QtExecutor.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;

using testing::runEventsBriefly;

TEST(GuiThreadReads, NoneAfterStartUpOnAnyPageTickOrClose) {
    testing::qtApp();
    SystemClock clock;
    QtExecutor main(clock);
    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    ThreadWorkerPool workers(2);
    Runtime rt{main, clock, workers, log};
    auto platform = makeLinuxPlatform(rt, "/", std::make_unique<MemoryUserDefaults>());
    DisplayPreferences stored;
    stored.hasCompletedFirstRunLanguage = true;
    stored.hogDetectorEnabled = true;
    stored.refreshIntervalSeconds = 0.5;
    stored.save(*platform->defaults);
    Localization localization{[] { return std::vector<std::string>{"en"}; }};

    std::mutex mutex;
    std::vector<std::string> reads;
    {
        auto controller = std::make_unique<MenuBarController>(rt, *platform, &localization);
        auto& coordinator = controller->coordinator();
        int cpuReadings = 0;
        auto counted = coordinator.cpu().latest.subscribe([&](const auto&) { ++cpuReadings; });
        // Start-up is over once the first tick is in.
        ASSERT_TRUE(testing::waitFor([&] { return cpuReadings >= 1; }, 10s, runEventsBriefly));

        sysfs::ReadWatch::watch(std::this_thread::get_id(), [&](const std::string& path) {
            std::lock_guard lock(mutex);
            reads.push_back(path);
        });
        struct Unwatch {
            ~Unwatch() { sysfs::ReadWatch::stop(); }
        } unwatch;
        auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
        ASSERT_NE(view, nullptr);
        for (PopoverSection section : popover_section::allCases()) {
            if (!view->visibleSections().contains(section)) continue;
            controller->handleStatusItemClick(StatusItem::Click{false, false});
            ASSERT_TRUE(controller->popover().isShown());
            view->select(section);
            const int before = cpuReadings;
            EXPECT_TRUE(testing::waitFor([&] { return cpuReadings >= before + 2; }, 10s, runEventsBriefly))
                << "two ticks on the " << popover_section::rawValue(section) << " page";
            controller->popover().performClose();
            // The closed popover's mode is chosen from the power source.
            EXPECT_TRUE(testing::waitFor(
                [&] { return coordinator.pollingMode().value() != MetricsCoordinator::PollingMode::active; }, 10s,
                runEventsBriefly));
            std::lock_guard lock(mutex);
            for (const auto& path : reads)
                ADD_FAILURE() << "read on the GUI thread with the " << popover_section::rawValue(section)
                              << " page: " << path;
            reads.clear();
        }
        coordinator.cancelRefreshTask();
        counted.cancel();
        controller.reset();
    }
    workers.waitIdle();
    runEventsBriefly();
}

}  // namespace
}  // namespace vtl
