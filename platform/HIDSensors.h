#pragma once
// The HID event system's temperature services as the HID bridge uses them: the services that
// match a primary usage page and usage, each with its "Product" text and a temperature event.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtl {

class HIDSensors {
  public:
    class Service {
      public:
        virtual ~Service() = default;
        // The current temperature event's level in °C; nothing when the service has no event.
        virtual std::optional<double> temperature() = 0;
        // The "Product" property; nothing when the service has none.
        virtual std::optional<std::string> product() const = 0;
    };

    virtual ~HIDSensors() = default;
    // The services matching now; nothing when the event system cannot list them.
    virtual std::optional<std::vector<std::unique_ptr<Service>>> copyServices(int primaryUsagePage,
                                                                              int primaryUsage) = 0;
};

}  // namespace vtl
