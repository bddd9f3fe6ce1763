#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/Clock.h"

namespace vtl {

// A background process seen holding the CPU; CPU shares are fractions of one core.
struct HogReport {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> executablePath{};
    double averageCPU = 0;
    double peakCPU = 0;
    double activeSeconds = 0;
    std::uint64_t residentMemoryBytes = 0;
    WallTime firstObserved{};
    WallTime lastObserved{};

    bool operator==(const HogReport&) const = default;

    std::int32_t id() const { return pid; }
};

}  // namespace vtl
