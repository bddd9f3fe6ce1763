#pragma once
#include <optional>

#include "platform/async/Clock.h"

namespace vtl {

struct ANEReading {
    std::optional<double> utilization;
    std::optional<double> watts;
    std::optional<int> activeJobs;
    WallTime timestamp{};

    bool operator==(const ANEReading&) const = default;

    // The reading with nothing known. It is created once, on first use, stamped with that moment
    // of `clock`; later calls return the same value whatever clock they pass.
    static const ANEReading& empty(const Clock& clock) {
        static const ANEReading value{std::nullopt, std::nullopt, std::nullopt, clock.wallNow()};
        return value;
    }
};

}  // namespace vtl
