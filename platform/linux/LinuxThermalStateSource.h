#pragma once
// The thermal state from the kernel's thermal framework:
//   critical (3): a thermal zone at or above one of its "critical" or "hot" trip points;
//   serious (2):  a zone at or above a "passive" trip point (the kernel throttles to cool it),
//                 a processor cooling device (Processor, thermal-cpufreq-*, intel_powerclamp)
//                 engaged, or a CPU package whose thermal throttle count rose since the
//                 previous read;
//   fair (1):     a zone at or above an "active" trip point, or a fan cooling device engaged;
//   nominal (0):  otherwise, and when the machine has none of these sources.
// Other cooling devices (backlights, firmware offsets, GPU limits) are ignored.
// Linux sends no notification of these changes; the monitor's tick reads the state. The zones,
// their trip points and the cooling devices are found once, at construction; each read then
// costs one file per zone with trips, per cooling device and per CPU package.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ThermalStateSource.h"

namespace vtl {

class LinuxThermalStateSource final : public ThermalStateSource {
  public:
    explicit LinuxThermalStateSource(std::filesystem::path root);

    int thermalState() const override;
    Cancellable observeThermalStateChange(std::function<void()>) override { return {}; }

  private:
    struct Zone {
        std::filesystem::path temp;
        // (trip temperature in millidegrees, level it stands for), enabled trips only.
        std::vector<std::pair<std::int64_t, int>> trips;
    };
    struct CoolingDevice {
        std::filesystem::path curState;
        int level = 1;
    };

    std::filesystem::path root_;
    std::vector<Zone> zones_;
    std::vector<CoolingDevice> coolingDevices_;
    // One throttle counter per CPU package.
    std::vector<std::filesystem::path> throttleCounters_;
    mutable std::mutex mutex_;
    mutable std::map<std::filesystem::path, std::int64_t> lastThrottle_;
};

}  // namespace vtl
