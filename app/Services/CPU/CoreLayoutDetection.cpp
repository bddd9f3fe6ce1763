// Detection of the machine's core layout (declared with the value type in Models/CoreLayout.h;
// it lives here because it reads through the services' sysctl and frequency-table readers).
#include <map>
#include <string>

#include "Models/CoreLayout.h"
#include "Services/CPU/PMGRReader.h"
#include "Services/Readers/SysctlReader.h"
#include "platform/IORegistry.h"

namespace vtl {

namespace {

// Converts a perflevel's maximum clock from Hz to MHz, e.g. 3'228'000'000 Hz gives 3228 MHz; a
// missing value or one below 1 counts as absent. Only perflevel 0 falls back to the machine-wide
// hw.cpufrequency_max key.
std::optional<double> sysctlMaxMHz(const SysctlProvider& sysctl, int perflevel) {
    auto hz = SysctlReader::int64(sysctl, "hw.perflevel" + std::to_string(perflevel) + ".cpufrequency_max");
    if (hz && *hz >= 1) return double(*hz) / 1'000'000.0;
    if (perflevel != 0) return std::nullopt;
    hz = SysctlReader::int64(sysctl, "hw.cpufrequency_max");
    if (hz && *hz >= 1) return double(*hz) / 1'000'000.0;
    return std::nullopt;
}

// Maps each CPU number to its cluster from the children of the device tree's cpus node. A child is
// skipped if its cpu-id is under 4 bytes or its cluster-type does not begin with 'E' or 'P'. When
// two children share an id, the later child's type wins.
std::vector<ClusterType> detectCpuClusterMap(const IORegistry& registry) {
    auto cpus = registry.entry("IODeviceTree:/cpus");
    if (!cpus) return {};
    std::map<std::uint32_t, ClusterType> recorded;
    for (auto& child : cpus->children) {
        auto* id = child.property("cpu-id");
        auto* idBytes = id ? id->data() : nullptr;
        if (!idBytes || idBytes->size() < 4) continue;
        auto* type = child.property("cluster-type");
        auto* typeBytes = type ? type->data() : nullptr;
        if (!typeBytes || typeBytes->empty()) continue;
        ClusterType cluster;
        if ((*typeBytes)[0] == 'E')
            cluster = ClusterType::efficiency;
        else if ((*typeBytes)[0] == 'P')
            cluster = ClusterType::performance;
        else
            continue;
        // The cpu-id is read little-endian from its first four bytes, so bytes 02 00 00 00 give
        // CPU 2.
        std::uint32_t cpu = std::uint32_t((*idBytes)[0]) | std::uint32_t((*idBytes)[1]) << 8 |
                            std::uint32_t((*idBytes)[2]) << 16 | std::uint32_t((*idBytes)[3]) << 24;
        recorded[cpu] = cluster;
    }
    if (recorded.empty()) return {};
    // A corrupt CPU number must not make us allocate gigabytes.
    std::uint32_t highest = recorded.rbegin()->first;
    if (highest >= 65536) return {};
    // Numbers that no child named default to performance. For example, recorded {0: E, 3: P} gives
    // [E, P, P, P].
    std::vector<ClusterType> map(std::size_t(highest) + 1, ClusterType::performance);
    for (auto& [cpu, cluster] : recorded) map[cpu] = cluster;
    return map;
}

}  // namespace

// Prefers the perflevel sysctls, with perflevel0 counted as P cores and perflevel1 as E cores. If
// nperflevels or the perflevel0 count is missing or below 1, it falls back to hw.logicalcpu,
// counted entirely as P cores with no step tables and no cluster map. It returns nothing only when
// that key is missing too.
std::optional<CoreLayout> CoreLayout::detect(const SysctlProvider& sysctl, const IORegistry& registry, Log& log) {
    auto n = SysctlReader::int32(sysctl, "hw.nperflevels");
    if (n && *n >= 1) {
        auto p = SysctlReader::int32(sysctl, "hw.perflevel0.logicalcpu");
        if (p && *p >= 1) {
            bool single = *n == 1;
            // With a single perflevel there is no E cluster; a missing perflevel1 count becomes 0
            // E cores.
            int e = single ? 0 : SysctlReader::int32(sysctl, "hw.perflevel1.logicalcpu").value_or(0);
            auto tables = PMGRReader::detectFrequencyTables(registry, log);
            CoreLayout layout;
            layout.pCoreCount = *p;
            layout.eCoreCount = e;
            if (tables) {
                layout.pCoreFrequencyStepsMHz = tables->pCoreStepsMHz;
                layout.eCoreFrequencyStepsMHz = tables->eCoreStepsMHz;
            }
            // The last entry of the decoded step table is taken as the maximum; only an empty
            // table falls back to sysctl.
            layout.pCoreMaxMHz = layout.pCoreFrequencyStepsMHz.empty()
                                     ? sysctlMaxMHz(sysctl, 0)
                                     : std::optional(layout.pCoreFrequencyStepsMHz.back());
            // A single-level machine leaves eCoreMaxMHz unset.
            if (!single) {
                layout.eCoreMaxMHz = layout.eCoreFrequencyStepsMHz.empty()
                                         ? sysctlMaxMHz(sysctl, 1)
                                         : std::optional(layout.eCoreFrequencyStepsMHz.back());
            }
            // The map is empty when the device tree yields no usable CPU entries or a CPU number
            // of 65536 or more.
            layout.clusterMap = detectCpuClusterMap(registry);
            return layout;
        }
    }
    auto c = SysctlReader::int32(sysctl, "hw.logicalcpu");
    if (c && *c >= 1) {
        CoreLayout layout;
        layout.pCoreCount = *c;
        layout.pCoreMaxMHz = sysctlMaxMHz(sysctl, 0);
        return layout;
    }
    return std::nullopt;
}

}  // namespace vtl
