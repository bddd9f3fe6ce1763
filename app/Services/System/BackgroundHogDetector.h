#pragma once
#include <vector>

#include "Models/HogReport.h"
#include "Models/ProcessSnapshot.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Holds the detector's switch and configuration; reports no hogs.
class BackgroundHogDetector {
  public:
    struct Configuration {
        double cpuThreshold = 0.15;
        double minDurationSeconds = 300;
        double windowSeconds = 1800;
        bool operator==(const Configuration&) const = default;
    };

    BackgroundHogDetector(Runtime&, Platform&) {}

    Published<std::vector<HogReport>> hogs;
    Published<Configuration> configuration;
    Published<bool> isEnabled{false};

    void observe(const std::vector<ProcessSnapshot>& /*processes*/) {}
};

}  // namespace vtl
