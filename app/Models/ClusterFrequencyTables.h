#pragma once
#include <vector>

namespace vtl {

// The DVFS clock steps of the performance and efficiency clusters in MHz, in table order.
// At least one list is non-empty in every value produced.
struct ClusterFrequencyTables {
    std::vector<double> pCoreStepsMHz;
    std::vector<double> eCoreStepsMHz;

    bool operator==(const ClusterFrequencyTables&) const = default;
};

}  // namespace vtl
