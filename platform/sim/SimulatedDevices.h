#pragma once
// The simulated Mac's disks, battery, memory, product name, power sources and interfaces.
#include "platform/IORegistry.h"
#include "platform/PowerSources.h"
#include "platform/async/Clock.h"

namespace vtl {
struct Platform;
}

namespace vtl::sim {

// An internal SSD and an external disk whose counters grow with the clock, a battery
// controller, the memory node and the product name.
void registerDeviceProviders(ProviderIORegistry& registry, const Clock& clock);
// On battery at 76 %, discharging.
PowerSourcesInfo standardPowerSources();
// Fills the platform's network and power members and registers the providers above.
void installDevices(Platform& platform, const Clock& clock);

}  // namespace vtl::sim
