#include <gtest/gtest.h>

#include "platform/linux/LinuxPowerState.h"
#include "platform/linux/LinuxPowerSupply.h"
#include "platform/sim/SimulatedPowerState.h"

using namespace vtl;

TEST(LinuxPowerState, PowerSourceAndLowPowerFromSysfs) {
    struct Case {
        const char* root;
        bool onBattery;
        bool lowPower;
    };
    const Case cases[] = {
        // Mains and USB-C both offline, a system battery, and a mouse battery that must not count.
        {"sysroot-power-battery", true, true},
        {"sysroot-power-mains", false, false},
        // The barrel supply is offline but USB-C charges: mains power.
        {"sysroot-power-usbc", false, false},
        // Only peripherals' supplies: no system battery.
        {"sysroot-power-desktop", false, false},
        // No power_supply folder at all.
        {"sysroot-does-not-exist", false, false},
        // A laptop that lists no mains adapter: its discharging battery says it.
        {"sysroot-power-nomains", true, false},
        {"sysroot-laptop-charge", true, false},
        {"sysroot-laptop-energy", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const auto root = std::filesystem::path(VTL_FIXTURES) / c.root;
        LinuxPowerState state(root);
        EXPECT_EQ(state.isOnBattery(), c.onBattery);
        EXPECT_EQ(state.isLowPowerModeEnabled(), c.lowPower);
        // The polling mode and the battery page follow one rule.
        auto info = LinuxPowerSupply(root).copyInfo();
        ASSERT_TRUE(info && info->providingType);
        EXPECT_EQ(*info->providingType, c.onBattery ? kPowerSourceBattery : kPowerSourceAC);
    }
}

TEST(SimulatedPowerState, NotifiesOnlyRealLowPowerChanges) {
    SimulatedPowerState state;
    int notified = 0;
    auto token = state.observePowerStateChange([&] { ++notified; });
    state.setLowPowerModeEnabled(false);
    state.setLowPowerModeEnabled(true);
    state.setLowPowerModeEnabled(true);
    state.setOnBattery(true);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(state.isOnBattery());
    token.cancel();
    state.setLowPowerModeEnabled(false);
    EXPECT_EQ(notified, 1);
}
