#pragma once
#include <filesystem>

#include "platform/IORegistry.h"
#include "platform/async/Clock.h"
#include "platform/linux/LinuxNVML.h"

namespace vtl {

// Registers the class "IOAccelerator" from DRM under `root`: one entry per GPU card whose
// driver reports its load, with "PerformanceStatistics" → "Device Utilization %".
// - amdgpu: device/gpu_busy_percent, never read while the device is runtime-suspended
//   (reading would wake it; a suspended GPU is idle, so it reports 0).
// - i915: the busy share from the difference of the rc6 (idle) residency between reads; the
//   first reading is taken here, so the first sample already has a difference.
// - nvidia: the device's load through NVML (`nvmlLibrary`, loaded at the first read of an awake
//   device); a runtime-suspended device is not asked and reports 0; no entry without NVML.
// Other drivers give no entry. The cards and NVIDIA devices are looked for at registration,
// again `kGPURelookInterval` later on the continuous clock, and at once after a listed one
// could not be read; a GPU plugged in between shows from the next look. `clock` must outlive
// the registry.
inline constexpr Duration kGPURelookInterval = std::chrono::seconds(30);

void registerLinuxGPURegistry(ProviderIORegistry& registry, const std::filesystem::path& root, const Clock& clock,
                              const std::string& nvmlLibrary = LinuxNVML::kLibrary);

}  // namespace vtl
