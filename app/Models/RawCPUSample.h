#pragma once
#include <vector>

#include "Models/CPUTicks.h"
#include "platform/async/Clock.h"

namespace vtl {

// One reading of all logical CPUs, in the kernel's CPU order.
struct RawCPUSample {
    std::vector<CPUTicks> perCpu;
    WallTime timestamp{};

    bool operator==(const RawCPUSample&) const = default;
};

}  // namespace vtl
