#pragma once
#include <filesystem>

#include "platform/PowerState.h"
#include "platform/linux/LinuxPowerSupply.h"

namespace vtl {

// Power source from /sys/class/power_supply; low-power mode from the ACPI platform profile
// ("low-power"). Change notifications need the desktop's power-profiles service, which the
// Qt side brings; this one never notifies.
class LinuxPowerState final : public PowerState {
  public:
    explicit LinuxPowerState(std::filesystem::path root) : root_(root), supply_(std::move(root)) {}

    bool isLowPowerModeEnabled() const override;
    Cancellable observePowerStateChange(std::function<void()>) override { return Cancellable(); }
    // The power-source information's own rule (LinuxPowerSupply::isOnBattery), so that the
    // polling mode and the battery page never disagree.
    bool isOnBattery() const override;

  private:
    std::filesystem::path root_;
    LinuxPowerSupply supply_;
};

}  // namespace vtl
