/*
 * One thermal-state reading: a level from nominal to critical and when it was taken, with the
 * level named and listed through rawValue and EnumCases for conversion by fromRawValue.
 */
#pragma once
#include <string_view>

#include "Models/RawValue.h"
#include "platform/async/Clock.h"

namespace vtl {

struct ThermalStats {
    // Declared in rising severity, so relational operators on the scoped enum order the levels:
    // nominal < fair < serious < critical.
    enum class Level { nominal, fair, serious, critical };

    Level level = Level::nominal;
    WallTime timestamp{};

    bool operator==(const ThermalStats&) const = default;
};

constexpr std::string_view rawValue(ThermalStats::Level l) {
    switch (l) {
        case ThermalStats::Level::nominal: return "nominal";
        case ThermalStats::Level::fair: return "fair";
        case ThermalStats::Level::serious: return "serious";
        case ThermalStats::Level::critical: return "critical";
    }
    return "";
}

template <>
struct EnumCases<ThermalStats::Level> {
    static constexpr std::array values{ThermalStats::Level::nominal, ThermalStats::Level::fair,
                                       ThermalStats::Level::serious, ThermalStats::Level::critical};
};

}  // namespace vtl
