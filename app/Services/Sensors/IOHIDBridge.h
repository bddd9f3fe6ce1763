#pragma once
// The fallback temperature reader over the HID event system's vendor temperature services:
// the CPU sensors by product name, reduced with the same outlier filter as the SMC path.
#include <memory>
#include <string>
#include <vector>

#include "Models/TemperatureReading.h"
#include "platform/HIDSensors.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/async/Clock.h"

namespace vtl {

class IOHIDBridge {
  public:
    static constexpr int kIOHIDEventTypeTemperature = 15;
    static constexpr int kIOHIDEventFieldTemperatureLevel = 15 << 16;
    static constexpr int kHIDPageAppleVendor = 0xFF00;
    static constexpr int kHIDUsageAppleVendorTemperatureSensor = 5;

    // Null (after one error line) when the event system is missing or lists no services.
    static std::unique_ptr<IOHIDBridge> make(HIDSensors* sensors, const IORegistry& registry, const Clock& clock,
                                             Log& log);

    // Always a reading; its values may be absent.
    TemperatureReading readTemperatureReading();

    // Whether a lowercased product name names a CPU sensor.
    static bool isCPUSensorName(const std::string& lowercasedName);

    IOHIDBridge(std::vector<std::unique_ptr<HIDSensors::Service>> services, const IORegistry& registry,
                const Clock& clock);

  private:
    std::string readName(const HIDSensors::Service& service) const;

    std::vector<std::unique_ptr<HIDSensors::Service>> services_;
    // Whether each service's product name passes the filter; the name does not change, so
    // services that can never count are not read at all.
    std::vector<bool> isCPU_;
    const IORegistry& registry_;
    const Clock& clock_;
};

}  // namespace vtl
