#pragma once
#include <filesystem>

#include "platform/PowerState.h"

namespace vtl {

// Power source from /sys/class/power_supply; low-power mode from the ACPI platform profile
// ("low-power"). Change notifications need the desktop's power-profiles service, which the
// Qt side brings; this one never notifies.
class LinuxPowerState final : public PowerState {
  public:
    explicit LinuxPowerState(std::filesystem::path root) : root_(std::move(root)) {}

    bool isLowPowerModeEnabled() const override;
    Cancellable observePowerStateChange(std::function<void()>) override { return Cancellable(); }
    // On battery when a system battery exists, at least one mains or USB supply exists and none
    // of them is online. Batteries of peripherals (scope "Device") do not count.
    bool isOnBattery() const override;

  private:
    std::filesystem::path root_;
};

}  // namespace vtl
