#pragma once
#include <optional>

namespace vtl {

struct FanReading {
    int index = 0;
    // Unknown (as the target then) while the fan's read has stopped: the fan is still there.
    std::optional<int> currentRPM = 0;
    std::optional<int> targetRPM;
    std::optional<int> minRPM;
    std::optional<int> maxRPM;
    // Fan control can force it and hand it back; otherwise it is only shown.
    bool controllable = false;

    bool operator==(const FanReading&) const = default;

    int id() const { return index; }
};

}  // namespace vtl
