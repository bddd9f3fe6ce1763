#pragma once
#include <optional>

#include "platform/async/Clock.h"

namespace vtl {

// One GPU reading; fractions from 0 to 1.
struct GPUStats {
    double deviceUtilization = 0;
    std::optional<double> tilerUtilization;
    std::optional<double> rendererUtilization;
    WallTime timestamp{};

    bool operator==(const GPUStats&) const = default;
};

}  // namespace vtl
