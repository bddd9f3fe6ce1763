#pragma once
#include <optional>
#include <vector>

#include "Models/DiskIOSnapshot.h"
#include "platform/async/Clock.h"

namespace vtl {

// Rates are empty on the first reading (there is nothing to compare with yet).
struct DiskIOReading {
    std::vector<DiskIOSnapshot> volumes;
    std::optional<double> bytesReadPerSecond;
    std::optional<double> bytesWrittenPerSecond;
    std::optional<double> readIOPS;
    std::optional<double> writeIOPS;
    WallTime timestamp{};

    bool operator==(const DiskIOReading&) const = default;
};

}  // namespace vtl
