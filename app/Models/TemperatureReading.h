#pragma once
#include <optional>

#include "platform/async/Clock.h"

namespace vtl {

// The hottest CPU sensor (after filtering and smoothing) and the battery, in °C.
struct TemperatureReading {
    std::optional<double> cpuMaxC;
    std::optional<double> batteryC;
    WallTime timestamp{};

    bool operator==(const TemperatureReading&) const = default;
};

}  // namespace vtl
