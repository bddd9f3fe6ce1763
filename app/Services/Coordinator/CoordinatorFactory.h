#pragma once
#include <memory>

#include "Services/Coordinator/MetricsCoordinator.h"

namespace vtl {

class Localization;

// Creates the monitors and services in their fixed order (CPU, GPU, memory, thermal state,
// temperatures, network, battery, processes, memory pressure, login item, alerts, system
// information, memory purge, disk I/O, fans, neural engine, hog detector, fan control), takes
// the first temperature reading right after creating the temperature service, and then the
// coordinator over the platform's user defaults and the shared Localization.
std::unique_ptr<MetricsCoordinator> makeMetricsCoordinator(Runtime& rt, Platform& platform);
// The same with a Localization of the caller's (tests keep the shared one untouched).
std::unique_ptr<MetricsCoordinator> makeMetricsCoordinator(Runtime& rt, Platform& platform, Localization& localization);

}  // namespace vtl
