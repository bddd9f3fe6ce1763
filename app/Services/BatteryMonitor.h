#pragma once
#include <optional>

#include "Models/BatteryReading.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Minimal stand-in until the real battery monitor lands.
class BatteryMonitor {
public:
    BatteryMonitor(Runtime&, Platform&) {}

    bool isAvailable() const { return false; }
    Published<std::optional<BatteryReading>> latest;

    void refresh(std::optional<double> /*temperatureC*/, bool /*lowPowerModeEnabled*/) {}
};

}  // namespace vtl
