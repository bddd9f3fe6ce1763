#pragma once
#include <optional>

#include "platform/async/Clock.h"

namespace vtl {

// Average clock of the performance and efficiency clusters over one sampling interval, in
// MHz. Never produced with both values empty.
struct ClusterClockSample {
    std::optional<double> pCoreMHz;
    std::optional<double> eCoreMHz;
    WallTime timestamp{};

    bool operator==(const ClusterClockSample&) const = default;
};

}  // namespace vtl
