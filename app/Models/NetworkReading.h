#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Models/NetworkInterfaceSnapshot.h"
#include "platform/async/Clock.h"

namespace vtl {

// Rates are empty on the first reading; totals sum the active interfaces.
struct NetworkReading {
    std::vector<NetworkInterfaceSnapshot> interfaces;
    std::optional<double> bytesInPerSecond;
    std::optional<double> bytesOutPerSecond;
    std::uint64_t totalBytesIn = 0;
    std::uint64_t totalBytesOut = 0;
    std::optional<NetworkInterfaceSnapshot> primary;
    WallTime timestamp{};

    bool operator==(const NetworkReading&) const = default;
};

}  // namespace vtl
