/*
 * Describes one battery sample, with optional fields for figures the source may not report, text
 * names for its enums, the case lists EnumCases uses to walk them, and a health grade from
 * capacities.
 */
#pragma once
#include <optional>
#include <string_view>

#include "Models/RawValue.h"
#include "platform/async/Clock.h"

namespace vtl {

struct BatteryReading {
    enum class PowerSource { battery, acAdapter, unknown };
    enum class ChargingState { charging, discharging, full, acIdle, unknown };
    enum class HealthGrade { excellent, good, fair, poor, unknown };

    std::optional<double> chargeFraction;
    PowerSource powerSource = PowerSource::unknown;
    ChargingState chargingState = ChargingState::unknown;
    std::optional<int> minutesUntilFull;
    std::optional<int> minutesRemaining;
    std::optional<int> currentCapacityMAh;
    std::optional<int> maxCapacityMAh;
    std::optional<int> voltageMV;
    std::optional<int> amperageMA;
    bool lowPowerModeEnabled = false;
    std::optional<double> temperatureC;
    WallTime timestamp{};

    // The defaulted equality compares every field, timestamp included, so two samples with the
    // same figures taken at different times are unequal.
    bool operator==(const BatteryReading&) const = default;

    // From the ratio of full-charge to design capacity: >= 0.9 excellent, >= 0.8 good,
    // >= 0.7 fair, else poor; unknown without both capacities or with a design capacity below 1.
    static HealthGrade grade(std::optional<int> currentMaxCapacity, std::optional<int> designCapacity);
};

constexpr std::string_view rawValue(BatteryReading::PowerSource s) {
    switch (s) {
        case BatteryReading::PowerSource::battery: return "battery";
        case BatteryReading::PowerSource::acAdapter: return "acAdapter";
        case BatteryReading::PowerSource::unknown: return "unknown";
    }
    // Reached only when s holds a value outside the listed enumerators, such as one cast from an
    // integer, which then gets the empty name.
    return "";
}

constexpr std::string_view rawValue(BatteryReading::ChargingState s) {
    switch (s) {
        case BatteryReading::ChargingState::charging: return "charging";
        case BatteryReading::ChargingState::discharging: return "discharging";
        case BatteryReading::ChargingState::full: return "full";
        case BatteryReading::ChargingState::acIdle: return "acIdle";
        case BatteryReading::ChargingState::unknown: return "unknown";
    }
    return "";
}

// Lists each PowerSource in declaration order for code that iterates EnumCases; a new enumerator
// needs an entry here and a case in rawValue.
template <>
struct EnumCases<BatteryReading::PowerSource> {
    static constexpr std::array values{BatteryReading::PowerSource::battery, BatteryReading::PowerSource::acAdapter,
                                       BatteryReading::PowerSource::unknown};
};

template <>
struct EnumCases<BatteryReading::ChargingState> {
    static constexpr std::array values{BatteryReading::ChargingState::charging,
                                       BatteryReading::ChargingState::discharging, BatteryReading::ChargingState::full,
                                       BatteryReading::ChargingState::acIdle, BatteryReading::ChargingState::unknown};
};

inline BatteryReading::HealthGrade BatteryReading::grade(std::optional<int> currentMaxCapacity,
                                                         std::optional<int> designCapacity) {
    // A design capacity below 1 would divide by zero or give a meaningless ratio, so it yields
    // unknown.
    if (!currentMaxCapacity || !designCapacity || *designCapacity < 1) return HealthGrade::unknown;
    // Dividing as doubles keeps the fraction: 4200 over 5000 gives 0.84, which grades good, where
    // integer division would give 0.
    double ratio = static_cast<double>(*currentMaxCapacity) / static_cast<double>(*designCapacity);
    // Thresholds are checked from the highest down, so the first one met decides, and a ratio
    // above 1 still grades excellent.
    if (ratio >= 0.9) return HealthGrade::excellent;
    if (ratio >= 0.8) return HealthGrade::good;
    if (ratio >= 0.7) return HealthGrade::fair;
    return HealthGrade::poor;
}

}  // namespace vtl
