#pragma once
#include <vector>

#include "platform/IORegistry.h"
#include "platform/async/Clock.h"

namespace vtl::sim {

// The clock steps of the simulated clusters in MHz, ascending.
std::vector<double> performanceStepsMHz();
std::vector<double> efficiencyStepsMHz();
// The modelled GPU load in percent at a continuous time in seconds.
double modelGPUPercent(double seconds);

// Registers the simulated chip's device tree ("IODeviceTree:/cpus": CPUs 0-3 efficiency,
// 4-9 performance), its power manager ("pmgr" with both clusters' step tables) and its GPU
// ("IOAccelerator" with "PerformanceStatistics" following the model). `clock` must outlive
// the registry.
void registerChip(ProviderIORegistry& registry, const Clock& clock);

}  // namespace vtl::sim
