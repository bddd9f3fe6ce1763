/*
 * Checks how BatteryMonitor combines a fixed power-sources description with the registry's smart
 * battery entry, and how LinuxPowerSupply reads sysfs fixtures under a chosen root. BatteryFixture
 * builds a fresh monitor for each read, so a case never sees an earlier reading. Its registry
 * provider copies the fixture's smart dictionary at lookup time, so a case may set it after
 * construction. The Linux tests either feed a supply to the same monitor through its registry
 * provider, or call readBattery and copyInfo directly. Some of them rewrite a copied fixture's
 * uevent file to reach edge values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Services/Devices/BatteryMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxPowerSupply.h"
#include "platform/sim/SimulatedDevices.h"

using namespace vtl;
using vtl::monitortest::TestRuntime;

namespace {

using S = BatteryReading::ChargingState;
using P = BatteryReading::PowerSource;

// Holds the two inputs a monitor reads: power as the power-sources description, and smart as the
// properties of the registry's battery entry.
struct BatteryFixture {
    ProviderIORegistry registry;
    FixedPowerSources power;
    TestRuntime vr;
    ManualClock& clock = vr.clock;
    RegistryDict smart;

    // Without a battery the registry has no provider for that class, so a monitor built on it
    // finds no controller.
    explicit BatteryFixture(bool withBattery = true) {
        if (withBattery)
            registry.addClass("AppleSmartBattery", [this] {
                RegistryEntry e;
                e.properties = smart;
                return std::vector<RegistryEntry>{e};
            });
    }
    // A new monitor per call means latest holds only what this one refresh published, or nothing
    // at all.
    std::optional<BatteryReading> read(std::optional<double> temperature = std::nullopt, bool lowPower = false) {
        BatteryMonitor monitor(vr.rt, registry, &power);
        vr.finish(monitor.refresh(temperature, lowPower));
        return monitor.latest.value();
    }
};

// Wraps one description in a PowerSourcesInfo with the given providing type, giving the shape of a
// single power source.
PowerSourcesInfo info(std::string_view type, RegistryDict description) {
    return PowerSourcesInfo{std::string(type), std::vector<RegistryDict>{std::move(description)}};
}

}  // namespace

TEST(BatteryMonitor, ChargingStateFromSourceFlagAndCharge) {
    struct Case {
        const char* what;
        std::optional<PowerSourcesInfo> ps;
        P source;
        S state;
    };
    // On AC with no charging flag, 99 of 100 counts as full while 98 of 100 is only acIdle. A true
    // flag means charging even at 100 %. A flag given as text is not taken as true. A providing
    // type other than AC or battery, or no information at all, leaves both source and state
    // unknown.
    const Case cases[] = {
        {"AC, 99 of 100",
         info(kPowerSourceAC, {{"Current Capacity", 99}, {"Max Capacity", 100}, {"Is Charging", false}}), P::acAdapter,
         S::full},
        {"AC, 98 of 100",
         info(kPowerSourceAC, {{"Current Capacity", 98}, {"Max Capacity", 100}, {"Is Charging", false}}), P::acAdapter,
         S::acIdle},
        {"AC, charging at 100 %",
         info(kPowerSourceAC, {{"Current Capacity", 100}, {"Max Capacity", 100}, {"Is Charging", true}}), P::acAdapter,
         S::charging},
        {"battery", info(kPowerSourceBattery, {{"Current Capacity", 40}, {"Max Capacity", 100}}), P::battery,
         S::discharging},
        {"some other source", info("UPS Power", {}), P::unknown, S::unknown},
        {"no information at all", std::nullopt, P::unknown, S::unknown},
        {"a charging flag that is not a flag", info(kPowerSourceAC, {{"Is Charging", "yes"}}), P::acAdapter, S::acIdle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatteryFixture f;
        f.power.set(c.ps);
        auto r = f.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->powerSource, c.source);
        EXPECT_EQ(r->chargingState, c.state);
    }
}

TEST(BatteryMonitor, ValuesFromBothSources) {
    BatteryFixture f;
    // The charge comes from the description (61 of 100 gives 0.61). The capacities, voltage and
    // current come from the registry.
    f.power.set(
        info(kPowerSourceBattery,
             {{"Current Capacity", 61}, {"Max Capacity", 100}, {"Time to Empty", 185}, {"Time to Full Charge", -1}}));
    // The amperage is an unsigned 32-bit pattern: 4294966296 is 4294967296 minus 1000, so read as
    // a signed 32-bit value it becomes -1000 mA.
    f.smart = {{"AppleRawCurrentCapacity", 3100},
               {"AppleRawMaxCapacity", 5000},
               {"Voltage", 12100},
               {"Amperage", std::int64_t(4294966296)}};
    // Temperature and low power mode come from the caller, not from either source, and appear in
    // the reading as given.
    auto r = f.read(31.5, true);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(*r->chargeFraction, 0.61);
    EXPECT_EQ(r->minutesRemaining, 185);
    EXPECT_FALSE(r->minutesUntilFull);  // -1 means still calculating
    EXPECT_EQ(r->currentCapacityMAh, 3100);
    EXPECT_EQ(r->maxCapacityMAh, 5000);
    EXPECT_EQ(r->voltageMV, 12100);
    EXPECT_EQ(r->amperageMA, -1000);
    EXPECT_EQ(r->temperatureC, 31.5);
    EXPECT_TRUE(r->lowPowerModeEnabled);
    // No time passes between the read and this check, so the stamp equals the wall clock now.
    EXPECT_EQ(r->timestamp, f.clock.wallNow());
}

TEST(BatteryMonitor, RegistryFallbacksAndCurrentSign) {
    struct Case {
        const char* what;
        RegistryDict smart;
        std::optional<double> charge;
        std::optional<int> maxMAh;
        std::optional<int> amperage;
    };
    // Raw current over raw maximum gives the charge, 4000 / 5000 = 0.8. MaxCapacity stands in when
    // AppleRawMaxCapacity is absent, 2550 / 5100 = 0.5. A raw maximum of 0 gives no charge rather
    // than a division by zero, yet the maximum of 0 is still reported. A capacity written as text
    // yields no charge while the maximum is still read. Currents already signed or below the sign
    // bit, up to 0x3FFFFFFF, pass through unchanged.
    const Case cases[] = {
        {"raw capacities give the charge",
         {{"AppleRawCurrentCapacity", 4000}, {"AppleRawMaxCapacity", 5000}},
         0.8,
         5000,
         std::nullopt},
        {"MaxCapacity stands in", {{"AppleRawCurrentCapacity", 2550}, {"MaxCapacity", 5100}}, 0.5, 5100, std::nullopt},
        {"a raw maximum of 0 gives no charge",
         {{"AppleRawCurrentCapacity", 10}, {"AppleRawMaxCapacity", 0}},
         std::nullopt,
         0,
         std::nullopt},
        {"positive current", {{"Amperage", 1500}}, std::nullopt, std::nullopt, 1500},
        {"already negative current", {{"Amperage", -700}}, std::nullopt, std::nullopt, -700},
        {"largest positive current", {{"Amperage", 0x3FFFFFFF}}, std::nullopt, std::nullopt, 0x3FFFFFFF},
        {"text where a number belongs",
         {{"AppleRawCurrentCapacity", "4000"}, {"AppleRawMaxCapacity", 5000}},
         std::nullopt,
         5000,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatteryFixture f;
        // The description has no capacities, so any charge here can only come from the registry.
        f.power.set(info(kPowerSourceBattery, {}));
        f.smart = c.smart;
        auto r = f.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->chargeFraction, c.charge);
        EXPECT_EQ(r->maxCapacityMAh, c.maxMAh);
        EXPECT_EQ(r->amperageMA, c.amperage);
    }
}

// Whatever the gauge reports, the charge shown is between 0 and 100 %.
TEST(BatteryMonitor, ChargeFractionStaysWithinZeroAndOne) {
    struct Case {
        const char* what;
        RegistryDict description;
        RegistryDict smart;
        std::optional<double> charge;
    };
    // 250 of 100 is clamped to 1.0. A negative capacity in the description is not used, so the
    // charge falls back to the raw capacities (2000 / 4000 = 0.5) or is absent without them. A raw
    // charge above the raw maximum also clamps to 1.0, while a negative raw charge gives none.
    const Case cases[] = {
        {"250 of 100", {{"Current Capacity", 250}, {"Max Capacity", 100}}, {}, 1.0},
        {"-5 of 100 falls to the raw capacities",
         {{"Current Capacity", -5}, {"Max Capacity", 100}},
         {{"AppleRawCurrentCapacity", 2000}, {"AppleRawMaxCapacity", 4000}},
         0.5},
        {"-5 of 100 without raw capacities", {{"Current Capacity", -5}, {"Max Capacity", 100}}, {}, std::nullopt},
        {"raw charge above the raw maximum",
         {},
         {{"AppleRawCurrentCapacity", 4500}, {"AppleRawMaxCapacity", 4410}},
         1.0},
        {"negative raw charge", {}, {{"AppleRawCurrentCapacity", -10}, {"AppleRawMaxCapacity", 4410}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatteryFixture f;
        f.power.set(info(kPowerSourceBattery, c.description));
        f.smart = c.smart;
        auto r = f.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->chargeFraction, c.charge);
    }
}

TEST(BatteryMonitor, WithoutABatteryControllerNothingIsEverPublished) {
    // The monitor already reports itself unavailable before any refresh, and a refresh publishes
    // nothing even though the power sources answer AC.
    BatteryFixture f(false);
    f.power.set(info(kPowerSourceAC, {}));
    BatteryMonitor monitor(f.vr.rt, f.registry, &f.power);
    EXPECT_FALSE(monitor.isAvailable());
    f.vr.finish(monitor.refresh(std::nullopt, false));
    EXPECT_FALSE(monitor.latest.value());
}

TEST(LinuxPowerSupply, LaptopInChargeUnits) {
    auto root = std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-charge";
    ProviderIORegistry registry;
    // One supply provides the registry's battery class and a second over the same root serves as
    // the power-sources description, so the monitor reads both from one fixture.
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root));
    LinuxPowerSupply power(root);
    TestRuntime vr;
    BatteryMonitor monitor(vr.rt, registry, &power);
    ASSERT_TRUE(monitor.isAvailable());
    vr.finish(monitor.refresh(std::nullopt, false));
    const auto& r = *monitor.latest.value();
    EXPECT_EQ(r.powerSource, P::battery);  // mains listed but offline
    EXPECT_EQ(r.chargingState, S::discharging);
    // That is 3087 of 4410 mAh.
    EXPECT_DOUBLE_EQ(*r.chargeFraction, 0.70);
    EXPECT_EQ(r.currentCapacityMAh, 3087);
    EXPECT_EQ(r.maxCapacityMAh, 4410);
    EXPECT_EQ(r.voltageMV, 11940);
    // The driver reports the current unsigned; discharging makes it negative.
    EXPECT_EQ(r.amperageMA, -1250);
    // Charge times 60 over current in integer minutes: 185220 / 1250 = 148.
    EXPECT_EQ(r.minutesRemaining, 3087 * 60 / 1250);
    EXPECT_FALSE(r.minutesUntilFull);

    // The registry entry is named after the sysfs folder and carries fields the reading does not
    // hold, such as design capacity and cycle count.
    auto entries = registry.matching("AppleSmartBattery");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "BAT0");
    EXPECT_EQ(entries[0].property("DesignCapacity")->integer(), 4830);
    EXPECT_EQ(entries[0].property("CycleCount")->integer(), 87);
}

// Read on every tick, the registry's battery does not list the supplies each time: one put in
// is found by the next look, one taken out is dropped at the read after its own failed.
TEST(LinuxPowerSupply, ABatteryThatComesOrGoesIsSeenAtTheNextLook) {
    using namespace std::chrono_literals;
    TestRuntime vr;
    vtl::monitortest::TempRoot root(std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-charge");
    const auto battery = root.path / "sys/class/power_supply/BAT0", away = root.path / "BAT0-away";
    std::filesystem::rename(battery, away);
    ProviderIORegistry registry;
    // Given the clock, the supply waits kRelookInterval before looking for a supply again: one
    // second short finds nothing, the full interval finds BAT0.
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root.path, &vr.clock));
    EXPECT_TRUE(registry.matching("AppleSmartBattery").empty());

    std::filesystem::rename(away, battery);
    vr.clock.advance(LinuxPowerSupply::kRelookInterval - 1s);
    EXPECT_TRUE(registry.matching("AppleSmartBattery").empty()) << "not looked for yet";
    vr.clock.advance(1s);
    ASSERT_EQ(registry.matching("AppleSmartBattery").size(), 1u);

    // The removal is seen at the very next lookup, and the lookup after that failure searches
    // again without waiting for the interval, so the restored folder is found at once.
    std::filesystem::rename(battery, away);
    EXPECT_TRUE(registry.matching("AppleSmartBattery").empty());
    std::filesystem::rename(away, battery);
    EXPECT_EQ(registry.matching("AppleSmartBattery").size(), 1u) << "looked for again after the failed read";
}

TEST(LinuxPowerSupply, LaptopInEnergyUnitsSkipsPeripheralBatteries) {
    auto root = std::filesystem::path(VTL_FIXTURES) / "sysroot-laptop-energy";
    LinuxPowerSupply power(root);
    // readBattery returns the system battery only, choosing it among the supplies the fixture
    // lists.
    auto battery = power.readBattery();
    ASSERT_TRUE(battery);
    // The mouse's battery sorts first but has scope Device.
    EXPECT_EQ(battery->name, "qcom-battmgr-bat");
    // µWh over the design minimum voltage: 36.96 Wh / 15.4 V = 2400 mAh.
    EXPECT_EQ(battery->chargeNowMAh, 2400);
    EXPECT_EQ(battery->chargeFullMAh, 4800);
    EXPECT_EQ(battery->chargeDesignMAh, 5000);
    EXPECT_EQ(battery->voltageMV, 16500);
    // 33 W at 16.5 V: 2 A into the battery.
    EXPECT_EQ(battery->currentMA, 2000);
    // (4800 - 2400) * 60 / 2000 = 72 minutes to full.
    EXPECT_EQ(battery->minutesToFull, (4800 - 2400) * 60 / 2000);

    // The description built from the same fixture reports AC, charging, and 50 %, which matches
    // 2400 of 4800 mAh.
    auto ps = power.copyInfo();
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->providingType, std::string(kPowerSourceAC));
    ASSERT_TRUE(ps->sources && ps->sources->size() == 1);
    EXPECT_EQ(lookup(ps->sources->front(), "Is Charging")->boolean(), true);
    EXPECT_EQ(lookup(ps->sources->front(), "Current Capacity")->integer(), 50);
}

// A value no battery can report reads as absent, one field at a time; the rest of the battery
// is still read. Huge energies once overflowed the conversion to mAh.
TEST(LinuxPowerSupply, ValuesOutsideWhatABatteryReportsAreRejected) {
    using Battery = LinuxPowerSupply::Battery;
    using Field = std::optional<std::int64_t> Battery::*;
    // Each case replaces one uevent line in a copy of a fixture, then names the field that must
    // come back empty.
    struct Case {
        const char* fixture;
        const char* line;
        Field field;
    };
    const char* charge = "sysroot-laptop-charge";
    const char* energy = "sysroot-laptop-energy";
    const Case cases[] = {
        {charge, "POWER_SUPPLY_CAPACITY=250", &Battery::capacityPercent},
        {charge, "POWER_SUPPLY_CAPACITY=-5", &Battery::capacityPercent},
        {charge, "POWER_SUPPLY_VOLTAGE_NOW=-11940000", &Battery::voltageMV},
        {charge, "POWER_SUPPLY_VOLTAGE_NOW=9000000000000000000", &Battery::voltageMV},
        {charge, "POWER_SUPPLY_CURRENT_NOW=9000000000000000000", &Battery::currentMA},
        {charge, "POWER_SUPPLY_CHARGE_NOW=-3087000", &Battery::chargeNowMAh},
        {charge, "POWER_SUPPLY_CHARGE_FULL=9000000000000000000", &Battery::chargeFullMAh},
        {charge, "POWER_SUPPLY_CHARGE_FULL_DESIGN=-1", &Battery::chargeDesignMAh},
        {charge, "POWER_SUPPLY_CYCLE_COUNT=-3", &Battery::cycleCount},
        {charge, "POWER_SUPPLY_CYCLE_COUNT=9000000000000000000", &Battery::cycleCount},
        {energy, "POWER_SUPPLY_ENERGY_NOW=9000000000000000000", &Battery::chargeNowMAh},
        {energy, "POWER_SUPPLY_ENERGY_FULL=-73920000", &Battery::chargeFullMAh},
        {energy, "POWER_SUPPLY_ENERGY_FULL_DESIGN=9000000000000000000", &Battery::chargeDesignMAh},
        {energy, "POWER_SUPPLY_POWER_NOW=9000000000000000000", &Battery::currentMA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + c.line);
        monitortest::TempRoot root(monitortest::fixture(c.fixture));
        // The charge fixture's battery folder is BAT0 and the energy fixture's is
        // qcom-battmgr-bat, the battery the earlier test picks.
        const std::string folder = std::string_view(c.fixture) == charge ? "BAT0" : "qcom-battmgr-bat";
        const auto uevent = root.path / "sys/class/power_supply" / folder / "uevent";
        const std::string_view line = c.line;
        // The key keeps its '=' so that POWER_SUPPLY_CHARGE_FULL= does not also match the
        // POWER_SUPPLY_CHARGE_FULL_DESIGN line.
        const std::string key(line.substr(0, line.find('=') + 1));
        std::ifstream in(uevent);
        std::string text, l;
        while (std::getline(in, l)) text += (l.starts_with(key) ? std::string(line) : l) + "\n";
        in.close();
        // The whole file is rewritten with the one line swapped and every other line kept.
        std::ofstream(uevent) << text;

        const auto battery = LinuxPowerSupply(root.path).readBattery();
        ASSERT_TRUE(battery);
        // Only the named field must be empty. The name check below shows the battery itself was
        // still read.
        EXPECT_FALSE((*battery).*c.field);
        EXPECT_EQ(battery->name, folder);  // the rest is read
    }
    // Within range on the very edge.
    monitortest::TempRoot root(monitortest::fixture(charge));
    // A uevent holding only type and capacity: a capacity of exactly 100 is kept, and readBattery
    // still returns a battery with the other fields absent.
    root.write("sys/class/power_supply/BAT0/uevent", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_CAPACITY=100\n");
    EXPECT_EQ(LinuxPowerSupply(root.path).readBattery()->capacityPercent, 100);
}

TEST(LinuxPowerSupply, MachinesWithoutASystemBattery) {
    // Three roots, one of which does not exist. None gives a battery entry, and copyInfo still
    // answers AC with an empty source list rather than nothing.
    for (const char* name : {"sysroot-power-desktop", "sysroot-nvme", "sysroot-does-not-exist"}) {
        SCOPED_TRACE(name);
        auto root = std::filesystem::path(VTL_FIXTURES) / name;
        LinuxPowerSupply power(root);
        EXPECT_TRUE(power.batteryEntries().empty());
        auto ps = power.copyInfo();
        ASSERT_TRUE(ps);
        EXPECT_EQ(ps->providingType, std::string(kPowerSourceAC));
        EXPECT_TRUE(ps->sources && ps->sources->empty());
    }
}

TEST(SimulatedDevices, BatteryReading) {
    ProviderIORegistry registry;
    TestRuntime vr;
    // The simulated providers run on the virtual clock with the standard simulated power sources.
    // The checks pin the simulated battery: discharging at 76 %, negative current, 312 minutes
    // left.
    sim::registerDeviceProviders(registry, vr.clock);
    FixedPowerSources power(sim::standardPowerSources());
    BatteryMonitor monitor(vr.rt, registry, &power);
    vr.finish(monitor.refresh(29.0, false));
    const auto& r = *monitor.latest.value();
    EXPECT_EQ(r.chargingState, S::discharging);
    EXPECT_DOUBLE_EQ(*r.chargeFraction, 0.76);
    EXPECT_LT(*r.amperageMA, 0);
    EXPECT_EQ(r.minutesRemaining, 312);
}
