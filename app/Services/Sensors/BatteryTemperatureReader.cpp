/*
 * Reads the first matching battery entry's Temperature property and converts it to °C, rejecting
 * values outside the plausible range.
 */
#include "Services/Sensors/BatteryTemperatureReader.h"

namespace vtl::BatteryTemperatureReader {

std::optional<double> readFromAppleSmartBattery(const IORegistry& registry) {
    auto entries = registry.matching("AppleSmartBattery");
    if (entries.empty()) return std::nullopt;
    const RegistryValue* raw = entries.front().property("Temperature");
    if (!raw) return std::nullopt;
    auto value = raw->number();
    if (!value) return std::nullopt;
    double t = *value / 100.0;
    // A raw 30315 gives 303.15, which is over 200 and so counts kelvin: 30 °C.
    if (t > 200) t -= 273.15;
    // The negated test also rejects NaN.
    if (!(t > -10 && t < 80)) return std::nullopt;
    return t;
}

}  // namespace vtl::BatteryTemperatureReader
