/*
 * Reads CPU temperatures from the HID event system's vendor temperature services. make obtains the
 * services and hands them to the constructor. The constructor classifies each service once by its
 * lowercased product name and keeps the answers in isCPU_, index-aligned with services_. Each
 * reading polls only the services marked as CPU and keeps plausible values. It reduces them with
 * TemperatureOutlierFilter and pairs the result with the registry's battery temperature and a
 * wall-clock time.
 */
#include "Services/Sensors/IOHIDBridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "Services/Sensors/BatteryTemperatureReader.h"
#include "Services/Sensors/TemperatureOutlierFilter.h"

namespace vtl {
namespace {

// Skip words are checked before keep words, so a name holding both, such as "battery cpu", is
// never a CPU sensor.
constexpr std::array<std::string_view, 10> kSkipWords{"battery", "nand", "ambient", "case", "skin",
                                                      "tcal",    "tdev", "charger", "wifi", "display"};
constexpr std::array<std::string_view, 4> kKeepWords{"cpu", "pacc", "eacc", "tdie"};

}  // namespace

std::unique_ptr<IOHIDBridge> IOHIDBridge::make(HIDSensors* sensors, const IORegistry& registry, const Clock& clock,
                                               Log& log) {
    Logger logger = log.category("IOHIDBridge");
    if (!sensors) {
        logger.error("{}", "IOHIDEventSystemClientCreate returned nil");
        return nullptr;
    }
    auto services = sensors->copyServices(kHIDPageAppleVendor, kHIDUsageAppleVendorTemperatureSensor);
    if (!services) {
        logger.error("{}", "IOHIDEventSystemClientCopyServices returned nil");
        return nullptr;
    }
    logger.info("IOHID temperature bridge ready ({} services)", services->size());
    return std::make_unique<IOHIDBridge>(std::move(*services), registry, clock);
}

IOHIDBridge::IOHIDBridge(std::vector<std::unique_ptr<HIDSensors::Service>> services, const IORegistry& registry,
                         const Clock& clock)
    : services_(std::move(services)), registry_(registry), clock_(clock) {
    for (const auto& service : services_) {
        std::string name = readName(*service);
        // Lowercased once here because isCPUSensorName matches lowercase words only.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // isCPU_ stays index-aligned with services_; readTemperatureReading relies on the same
        // positions.
        isCPU_.push_back(isCPUSensorName(name));
    }
}

bool IOHIDBridge::isCPUSensorName(const std::string& name) {
    for (auto w : kSkipWords)
        if (name.find(w) != std::string::npos) return false;
    for (auto w : kKeepWords)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

// A service without a product name gets an empty name, which matches no keep word, so that service
// is never read.
std::string IOHIDBridge::readName(const HIDSensors::Service& service) const { return service.product().value_or(""); }

TemperatureReading IOHIDBridge::readTemperatureReading() {
    std::vector<double> values;
    for (std::size_t i = 0; i < services_.size(); ++i) {
        if (!isCPU_[i]) continue;
        auto v = services_[i]->temperature();
        // Missing values are dropped, and so are values outside the open range (0, 120), such as 0
        // or exactly 120.
        if (!v || !(*v > 0 && *v < 120)) continue;
        values.push_back(*v);
    }
    // The CPU value is absent when no CPU service answered; the battery comes from the registry,
    // not from the HID services.
    return TemperatureReading{TemperatureOutlierFilter::maxRejectingOutliers(std::move(values)),
                              BatteryTemperatureReader::readFromAppleSmartBattery(registry_), clock_.wallNow()};
}

}  // namespace vtl
