#pragma once
// Temperature services from hwmon `temp*_input` (with their labels) and thermal zones (with
// their type as the product name). Sensors of CPU chips get product names that contain "cpu"
// followed by their own label ("cpu Package id 0", "cpu Tctl"), so the bridge's name filter
// keeps them. Reads under a root folder.
#include <filesystem>

#include "platform/HIDSensors.h"

namespace vtl {

class LinuxHIDSensors final : public HIDSensors {
  public:
    explicit LinuxHIDSensors(std::filesystem::path root) : root_(std::move(root)) {}
    // Only the vendor temperature-sensor usage (page 0xFF00, usage 5) has services here.
    std::optional<std::vector<std::unique_ptr<Service>>> copyServices(int primaryUsagePage, int primaryUsage) override;

  private:
    std::filesystem::path root_;
};

}  // namespace vtl
