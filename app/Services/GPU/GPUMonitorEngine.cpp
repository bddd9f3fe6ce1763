/*
 * Reads GPU utilisation from the registry's IOAccelerator entries, with each percentage turned
 * into a fraction. sample first tries the entry that answered last, found by its path among
 * freshly matched entries. If that fails, it scans all entries in the order the registry returns
 * them and caches the first one whose statistics carry a device utilisation.
 */
#include "Services/GPU/GPUMonitorEngine.h"

#include <algorithm>

namespace vtl {

namespace {

// Divides a registry percentage by 100 and clamps it into 0...1, so 45 gives 0.45 and a stray 130
// gives 1.0; a missing or non-numeric value gives nothing.
std::optional<double> fraction(const RegistryDict& stats, std::string_view key) {
    auto* v = lookup(stats, key);
    auto n = v ? v->number() : std::nullopt;
    if (!n) return std::nullopt;
    return std::clamp(*n / 100.0, 0.0, 1.0);
}

}  // namespace

GPUMonitorEngine::GPUMonitorEngine(Runtime& rt, const IORegistry& registry)
    : clock_(rt.clock),
      registry_(registry),
      log_(rt.log.category("GPUMonitor")),
      queue_(rt.workers, rt.main, "GPUMonitorEngine") {}

std::optional<GPUStats> GPUMonitorEngine::readStats(const RegistryEntry& entry, WallTime now) {
    auto* perf = entry.property("PerformanceStatistics");
    auto* stats = perf ? perf->dict() : nullptr;
    if (!stats) return std::nullopt;
    auto device = fraction(*stats, "Device Utilization %");
    // Device utilisation is required for a reading, while tiler and renderer utilisation may be
    // absent and stay empty in it.
    if (!device) return std::nullopt;
    return GPUStats{*device, fraction(*stats, "Tiler Utilization %"), fraction(*stats, "Renderer Utilization %"), now};
}

std::optional<GPUStats> GPUMonitorEngine::sample() {
    // Every entry is a fresh read; the cached one is found again by its path.
    auto entries = registry_.matching("IOAccelerator");
    const WallTime now = clock_.wallNow();
    if (cachedEntry_) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.path == *cachedEntry_; });
        if (it != entries.end()) {
            if (auto stats = readStats(*it, now)) return stats;
        }
        // Reached when the cached path is gone or its statistics no longer read; the scan below
        // may then settle on a different entry.
        cachedEntry_.reset();
        log_.notice("Cached IOAccelerator entry went stale — re-matching");
    }
    for (auto& entry : entries) {
        if (auto stats = readStats(entry, now)) {
            cachedEntry_ = entry.path;
            return stats;
        }
    }
    return std::nullopt;
}

}  // namespace vtl
