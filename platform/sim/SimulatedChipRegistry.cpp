/*
 * Builds the simulated chip's registry entries on demand: each closure registered here runs when
 * the registry is queried. The GPU figures are therefore recomputed from the clock on every
 * lookup, while the CPU tree and the clock tables stay fixed. Binary properties are encoded as
 * little-endian 32-bit words, and each frequency in the step tables is padded to an 8-byte entry.
 */
#include "platform/sim/SimulatedChipRegistry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/sim/SimulatedHostStatistics.h"

namespace vtl::sim {

namespace {

std::vector<std::uint8_t> le32(std::uint32_t v) {
    // Low byte first: 0x01020304 becomes the bytes 04 03 02 01.
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Steps in Hz, 8 bytes per entry.
std::vector<std::uint8_t> table(const std::vector<double>& mhz) {
    std::vector<std::uint8_t> bytes;
    for (double f : mhz) {
        // MHz is rounded to whole Hz before narrowing to 32 bits: 3504 MHz is 3 504 000 000 Hz,
        // still below 2^32 (about 4.29e9).
        auto w = le32(std::uint32_t(std::llround(f * 1'000'000.0)));
        bytes.insert(bytes.end(), w.begin(), w.end());
        // Four zero bytes fill the second half of each 8-byte entry.
        bytes.insert(bytes.end(), 4, 0);
    }
    return bytes;
}

}  // namespace

std::vector<double> performanceStepsMHz() {
    return {702, 972, 1260, 1512, 1776, 2028, 2268, 2508, 2736, 2964, 3204, 3504};
}

std::vector<double> efficiencyStepsMHz() { return {600, 912, 1284, 1632, 1968, 2232, 2424}; }

// Swings between 8 and 36 percent with a period of 2π·11, about 69 seconds, so the clamp only
// guards the 0-100 range.
double modelGPUPercent(double seconds) { return std::clamp(22.0 + 14.0 * std::sin(seconds / 11.0), 0.0, 100.0); }

void registerChip(ProviderIORegistry& registry, const Clock& clock) {
    registry.addPath("IODeviceTree:/cpus", []() -> std::optional<RegistryEntry> {
        RegistryEntry cpus = RegistryEntry::make("IOPlatformDevice", "cpus", "IODeviceTree:/cpus");
        // Indices below kEfficiencyCores get cluster type 'E' and the rest get 'P'; cpu-id is the
        // index as a 4-byte little-endian word.
        for (int cpu = 0; cpu < kCpuCount; ++cpu) {
            RegistryEntry child = RegistryEntry::make("IOPlatformDevice", "cpu" + std::to_string(cpu),
                                                      "IODeviceTree:/cpus/cpu" + std::to_string(cpu));
            child.properties.emplace("cpu-id", RegistryValue(le32(std::uint32_t(cpu))));
            char type = cpu < kEfficiencyCores ? 'E' : 'P';
            child.properties.emplace("cluster-type", RegistryValue(std::vector<std::uint8_t>{std::uint8_t(type)}));
            cpus.children.push_back(std::move(child));
        }
        return cpus;
    });
    registry.addClass("AppleARMIODevice", []() {
        RegistryEntry pmgr = RegistryEntry::make("AppleARMIODevice", "pmgr", "IODeviceTree:/arm-io/pmgr");
        pmgr.properties.emplace(
            "acc-clusters", RegistryValue(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0}));
        pmgr.properties.emplace("voltage-states1-sram", RegistryValue(table(efficiencyStepsMHz())));
        pmgr.properties.emplace("voltage-states5-sram", RegistryValue(table(performanceStepsMHz())));
        return std::vector<RegistryEntry>{std::move(pmgr)};
    });
    // The clock is captured by reference, which is why it must outlive the registry; tiler and
    // renderer figures are fixed fractions of the device load, 80 and 90 percent.
    registry.addClass("IOAccelerator", [&clock]() {
        double t = toSeconds(clock.continuousNow().time_since_epoch());
        double device = modelGPUPercent(t);
        RegistryDict stats;
        stats.emplace("Device Utilization %", RegistryValue(device));
        stats.emplace("Tiler Utilization %", RegistryValue(device * 0.8));
        stats.emplace("Renderer Utilization %", RegistryValue(device * 0.9));
        RegistryEntry gpu = RegistryEntry::make("IOAccelerator", "SimulatedGPU", "IOService:/sim/gpu0");
        gpu.properties.emplace("PerformanceStatistics", RegistryValue(std::move(stats)));
        return std::vector<RegistryEntry>{std::move(gpu)};
    });
}

}  // namespace vtl::sim
