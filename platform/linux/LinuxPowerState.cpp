/*
 * Answers low-power mode from the ACPI platform profile under the root and leaves the battery
 * question to the supply reader.
 */
#include "platform/linux/LinuxPowerState.h"

#include "platform/linux/SysFs.h"

namespace vtl {

bool LinuxPowerState::isLowPowerModeEnabled() const {
    auto profile = sysfs::readLine(sysfs::under(root_, "/sys/firmware/acpi/platform_profile"));
    return profile && *profile == "low-power";
}

bool LinuxPowerState::isOnBattery() const { return supply_.isOnBattery(); }

}  // namespace vtl
