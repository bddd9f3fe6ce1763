#pragma once
// A coordinator over the simulated Mac (or a Linux tree) in virtual time for the popover's views.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "ui/UiTestSupport.h"

namespace vtl::testing {

// A coordinator over the simulated Mac (or a Linux tree) in virtual time; views read the shared
// Localization, which is held at English. Outside a test host the machine's facts are read
// as the program reads them.
struct Harness {
    explicit Harness(std::optional<std::filesystem::path> linuxRoot = std::nullopt, bool testHost = true) {
        Localization::shared().setPreference(Localization::Language::en);
        if (linuxRoot) vr.platform = makeLinuxPlatform(vr.rt, *linuxRoot, std::make_unique<MemoryUserDefaults>());
        vr.platform->isTestHost = testHost;
        coordinator = makeMetricsCoordinator(vr.rt, *vr.platform, vr.localization);
    }
    ~Harness() {
        coordinator->cancelRefreshTask();
        vr.settle();
    }
    // Runs the loop in the active mode for `n` more ticks.
    void ticks(int n) {
        if (!coordinator->hasRefreshTask()) {
            coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
            vr.settle();
            --n;
        }
        for (int i = 0; i < n; ++i) {
            vr.exec.advance(std::chrono::milliseconds(1000));
            vr.settle();
        }
    }
    // A tick's new values start the bars' short animations; a picture taken at once would show
    // the bars at the previous tick's values beside the new figures.
    void letAnimationsEnd() {
        vr.exec.advance(std::chrono::milliseconds(400));
        vr.settle();
    }
    void setPreferences(const std::function<void(DisplayPreferences&)>& edit) {
        DisplayPreferences p = coordinator->preferences.value();
        edit(p);
        coordinator->preferences.set(p);
        vr.settle();
    }

    VirtualRuntime vr;
    std::unique_ptr<MetricsCoordinator> coordinator;
};

}  // namespace vtl::testing
