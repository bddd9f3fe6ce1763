#pragma once
#include <optional>

#include "Models/CPUStats.h"
#include "Models/DisplayPreferences.h"
#include "Models/GPUStats.h"
#include "Models/MemoryStats.h"
#include "Models/TemperatureReading.h"
#include "Models/ThermalStats.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Evaluates no threshold and posts no alert; permission is never granted.
class AlertsService {
  public:
    AlertsService(Runtime&, Platform&) {}

    Published<bool> permissionGranted{false};

    void evaluate(const DisplayPreferences& /*prefs*/, const std::optional<CPUStats>& /*cpu*/,
                  const std::optional<GPUStats>& /*gpu*/, const std::optional<MemoryStats>& /*memory*/,
                  const std::optional<ThermalStats>& /*thermal*/,
                  const std::optional<TemperatureReading>& /*temperature*/) {}
};

}  // namespace vtl
