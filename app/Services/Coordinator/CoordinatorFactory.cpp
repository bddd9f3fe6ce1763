/*
 * Fills the coordinator's OwnedObjects with one instance of each monitor and service, all built on
 * the same Runtime and Platform, then moves them into the coordinator so the factory keeps
 * nothing. The memory purge service takes the memory monitor created before it. The alerts service
 * and the coordinator share the Localization that was passed in.
 */
#include "Services/Coordinator/CoordinatorFactory.h"

#include "Services/Localization/Localization.h"

namespace vtl {

std::unique_ptr<MetricsCoordinator> makeMetricsCoordinator(Runtime& rt, Platform& platform) {
    // Uses the process-wide Localization::shared().
    return makeMetricsCoordinator(rt, platform, Localization::shared());
}

std::unique_ptr<MetricsCoordinator> makeMetricsCoordinator(Runtime& rt, Platform& platform,
                                                           Localization& localization) {
    MetricsCoordinator::OwnedObjects o;
    o.cpu = std::make_unique<CPUMonitor>(rt, platform);
    o.gpu = std::make_unique<GPUMonitor>(rt, platform);
    o.memory = std::make_unique<MemoryMonitor>(rt, platform);
    o.thermal = std::make_unique<ThermalMonitor>(rt, platform);
    // Its construction runs sensor discovery and the first temperature read.
    o.temperature = std::make_unique<TemperatureService>(rt, platform);
    o.network = std::make_unique<NetworkMonitor>(rt, platform);
    o.battery = std::make_unique<BatteryMonitor>(rt, platform);
    o.processes = std::make_unique<ProcessManager>(rt, platform);
    o.memoryPressure = std::make_unique<MemoryPressureService>(rt, platform);
    o.loginItem = std::make_unique<LoginItemService>(rt, platform);
    o.alerts = std::make_unique<AlertsService>(rt, platform, localization);
    o.systemInfo = std::make_unique<SystemInfoService>(rt, platform);
    // Dereferences o.memory, so the memory monitor must be created before this line.
    o.memoryPurge = std::make_unique<MemoryPurgeService>(rt, platform, *o.memory);
    o.diskIO = std::make_unique<DiskIOMonitor>(rt, platform);
    o.fan = std::make_unique<FanMonitor>(rt, platform);
    o.ane = std::make_unique<ANEMonitor>(rt, platform);
    o.hogDetector = std::make_unique<BackgroundHogDetector>(rt, platform);
    // Fan control and the coordinator both dereference platform.defaults, so it must refer to a
    // store before this call.
    o.fanControl = std::make_unique<SMCFanController>(rt, platform, *platform.defaults);
    return std::make_unique<MetricsCoordinator>(rt, platform, std::move(o), *platform.defaults, localization);
}

}  // namespace vtl
