#pragma once
#include <optional>
#include <vector>

#include "Models/ClusterType.h"

namespace vtl {

class SysctlProvider;
class IORegistry;
class Log;

// The machine's CPU topology, detected once.
struct CoreLayout {
    int pCoreCount = 0;
    int eCoreCount = 0;
    std::optional<double> pCoreMaxMHz;
    std::optional<double> eCoreMaxMHz;
    std::vector<double> pCoreFrequencyStepsMHz;
    std::vector<double> eCoreFrequencyStepsMHz;
    // The cluster of each logical CPU, indexed by CPU number; empty when unknown.
    std::vector<ClusterType> clusterMap;

    bool operator==(const CoreLayout&) const = default;

    // The layout of the machine behind `sysctl` and `registry`; nothing when not even the CPU
    // count can be read. `log` takes the frequency-table reader's line.
    static std::optional<CoreLayout> detect(const SysctlProvider& sysctl, const IORegistry& registry, Log& log);
};

}  // namespace vtl
