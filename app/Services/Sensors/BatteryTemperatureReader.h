#pragma once
#include <optional>

#include "platform/IORegistry.h"

namespace vtl::BatteryTemperatureReader {

// The battery's "Temperature" property (hundredths of °C, or of kelvin above 200 °C) from its
// registry entry; nothing outside (-10, 80) °C.
std::optional<double> readFromAppleSmartBattery(const IORegistry& registry);

}  // namespace vtl::BatteryTemperatureReader
