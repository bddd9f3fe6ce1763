#pragma once
#include <optional>
#include <vector>

#include "Models/CPUTicks.h"
#include "Models/ClusterType.h"
#include "Models/CoreLayout.h"
#include "Models/RawCPUSample.h"
#include "platform/async/Clock.h"

namespace vtl {

// CPU usage of one tick; usage values are fractions from 0 to 1.
struct CPUStats {
    double totalUsage = 0;
    double pCoreUsage = 0;
    double eCoreUsage = 0;
    std::vector<double> perCoreUsage;
    std::vector<double> pPerCore;
    std::vector<double> ePerCore;
    std::optional<double> pCoreCurrentFrequencyMHz;
    std::optional<double> eCoreCurrentFrequencyMHz;
    CoreLayout layout;
    WallTime timestamp{};

    bool operator==(const CPUStats&) const = default;

    // Usage between two samples; nothing when they cannot be compared (different CPU counts,
    // or a count that differs from the layout's) or when a CPU counted no tick between them
    // (samples too close together to measure). Both frequencies are left empty.
    static std::optional<CPUStats> make(const RawCPUSample& current, const RawCPUSample& previous,
                                        const CoreLayout& layout);
    // Whether some CPU of two samples of the same count counted no tick between them.
    static bool lacksTicks(const RawCPUSample& current, const RawCPUSample& previous);
};

}  // namespace vtl
