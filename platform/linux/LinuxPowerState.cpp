#include "platform/linux/LinuxPowerState.h"

#include <system_error>

#include "platform/linux/SysFs.h"

namespace vtl {

bool LinuxPowerState::isLowPowerModeEnabled() const {
    auto profile = sysfs::readLine(sysfs::under(root_, "/sys/firmware/acpi/platform_profile"));
    return profile && *profile == "low-power";
}

bool LinuxPowerState::isOnBattery() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(sysfs::under(root_, "/sys/class/power_supply"), ec);
    if (ec) return false;
    bool hasBattery = false;
    bool hasExternal = false;
    bool externalOnline = false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const auto dir = it->path();
        auto type = sysfs::readLine(dir / "type");
        if (!type) continue;
        auto scope = sysfs::readLine(dir / "scope");
        if (scope && *scope == "Device") continue;
        if (*type == "Battery") {
            hasBattery = true;
        } else if (*type == "Mains" || type->starts_with("USB")) {
            hasExternal = true;
            auto online = sysfs::readInt(dir / "online");
            if (online && *online != 0) externalOnline = true;
        }
    }
    return hasBattery && hasExternal && !externalOnline;
}

}  // namespace vtl
