/*
 * Tests the Linux sensor backends against fixture directories laid out like a root filesystem, so
 * the sysfs paths resolve under the fixture and not under the real system. LinuxMachine builds a
 * whole Linux Platform over a fixture, which lets TemperatureService and FanMonitor run end to
 * end. Other tests build LinuxHIDSensors, LinuxHwmonSMCService or LinuxThermalStateSource
 * directly, over a fixture or over a TempRoot whose files the test writes. The hwmon service is
 * driven through SMCKeyAccess with SMC-style keys, and the tests read back the sysfs attributes to
 * see where each write landed.
 */
#include <gtest/gtest.h>

#include "Services/Sensors/FanMonitor.h"
#include "Services/Sensors/TemperatureService.h"
#include "Services/Sensors/ThermalMonitor.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/SMCValueCoding.h"
#include "platform/linux/LinuxHIDSensors.h"
#include "platform/linux/LinuxHwmonSMCService.h"
#include "platform/linux/LinuxThermalStateSource.h"
#include "platform/linux/SysFs.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {
namespace {

using monitortest::fixture;
using monitortest::TempRoot;
using testing::TestRuntime;

struct LinuxMachine {
    // Members initialise in declaration order, so the runtime exists before the platform that is
    // built from vr.rt, and it is destroyed after it.
    TestRuntime vr;
    std::unique_ptr<Platform> platform;
    explicit LinuxMachine(const std::filesystem::path& root)
        : platform(makeLinuxPlatform(vr.rt, root, std::make_unique<MemoryUserDefaults>())) {}
};

// Returns each HID temperature service as a pair of product name and temperature, in the order
// copyServices yields them. A missing temperature becomes -1.
std::vector<std::pair<std::string, double>> hidReadings(const std::filesystem::path& root) {
    LinuxHIDSensors hid(root);
    std::vector<std::pair<std::string, double>> out;
    // The tests get services only for the argument pair (0xFF00, 5); with 4 as the second argument
    // the list is empty.
    auto services = hid.copyServices(0xFF00, 5);
    // product() is dereferenced without a check, so every fixture service must report a product
    // name.
    for (auto& s : *services) out.emplace_back(*s->product(), s->temperature().value_or(-1));
    return out;
}

TEST(LinuxHIDSensors, CPUChipsAreNamedSoTheFilterKeepsThem) {
    using R = std::vector<std::pair<std::string, double>>;
    // CPU chips appear with a "cpu" prefix: coretemp package and cores, k10temp Tctl and Tccd1,
    // and the x86_pkg_temp zone. Other chips and zones keep their own names, such as "nvme
    // Composite", "acpitz" or "nct6798 SYSTIN", which lets a product-name filter tell them apart.
    EXPECT_EQ(hidReadings(fixture("sysroot-coretemp")), (R{{"acpitz temp1", 27.8},
                                                           {"nvme Composite", 38.85},
                                                           {"cpu Package id 0", 61.0},
                                                           {"cpu Core 0", 58.0},
                                                           {"cpu Core 1", 57.0},
                                                           {"acpitz", 27.8},
                                                           {"cpu x86_pkg_temp", 61.0}}));
    EXPECT_EQ(hidReadings(fixture("sysroot-k10temp")),
              (R{{"cpu Tctl", 72.5}, {"cpu Tccd1", 65.25}, {"nct6798 SYSTIN", 34.0}}));
    EXPECT_EQ(hidReadings(fixture("sysroot-thermalzone")),
              (R{{"cpu-thermal", 48.312}, {"cpu x86_pkg_temp", 51.0}, {"battery", 30.0}}));
    LinuxHIDSensors hid(fixture("sysroot-coretemp"));
    EXPECT_TRUE(hid.copyServices(0xFF00, 4)->empty());
}

// Each fixture sets the expected CPU maximum and the source that supplied it. Coretemp gives 61.0,
// the highest of its "cpu" entries. K10temp reads through HID even though it has an SMC service,
// because that SMC has only fans. The uniform fixture yields a reading with no CPU value at all.
TEST(LinuxSensors, TemperatureOfEachFixtureMachine) {
    struct Case {
        const char* root;
        std::optional<double> cpuMaxC;
        TemperatureService::SensorSource source;
    };
    const Case cases[] = {
        {"sysroot-coretemp", 61.0, TemperatureService::SensorSource::iohid},
        {"sysroot-k10temp", 72.5, TemperatureService::SensorSource::iohid},  // the SMC has fans only
        {"sysroot-thermalzone", 51.0, TemperatureService::SensorSource::iohid},
        {"sysroot-applesmc", 60.0, TemperatureService::SensorSource::smc},
        {"sysroot-uniform", std::nullopt, TemperatureService::SensorSource::iohid},
    };
    for (const auto& c : cases) {
        LinuxMachine m(fixture(c.root));
        TemperatureService service(m.vr.rt, *m.platform);
        m.vr.exec.runUntilIdle();  // the reading begun at construction
        // latest holds an optional reading. It has to be present even in the uniform case, where
        // cpuMaxC is nullopt.
        ASSERT_TRUE(service.latest.value()) << c.root;
        EXPECT_EQ(service.latest.value()->cpuMaxC, c.cpuMaxC) << c.root;
        EXPECT_EQ(service.lastSource(), c.source) << c.root;
    }
}

// On the applesmc fixture the bridge keeps four CPU keys, listed in sorted order. Sixty one-second
// refreshes finish calibration, which stores an empty denylist. The chip, model and build parts of
// the storage key are all "unknown" on this fixture.
TEST(LinuxSensors, AppleSMCKeysAndCalibration) {
    LinuxMachine m(fixture("sysroot-applesmc"));
    TemperatureService service(m.vr.rt, *m.platform);
    m.vr.exec.runUntilIdle();
    auto* bridge = service.smcBridge();
    ASSERT_TRUE(bridge);
    // "TB0T" and "Th1H" are not CPU sensors.
    EXPECT_EQ(bridge->cpuKeys(), (std::vector<std::string>{"TC0D", "TC0P", "TC1C", "TCGC"}));
    for (int i = 0; i < 60; ++i) {
        m.vr.clock.advance(seconds(1));
        m.vr.finish(service.refresh());
    }
    EXPECT_TRUE(bridge->calibrationDone());
    EXPECT_EQ(m.platform->defaults->value("Vantorel.HotSpotDenylist.v1.unknown.unknown.unknown"),
              nlohmann::json::array());
}

TEST(LinuxSensors, FansOfAppleSMCAndGenericChips) {
    {
        // Both fans automatic: the SMC's last targets are no targets of theirs.
        TempRoot root(fixture("sysroot-applesmc"));
        LinuxMachine m(root.path);
        // Here the monitor is built from the whole platform rather than from a service pointer.
        // The expected readings list index, current, target, minimum, maximum and a flag that is
        // false for fans that are only shown.
        FanMonitor monitor(m.vr.rt, *m.platform);
        m.vr.finish(monitor.refresh());
        EXPECT_EQ(monitor.latest.value().fans,
                  (std::vector<FanReading>{{0, 1998, std::nullopt, 1299, 6199, true},
                                           {1, 1800, std::nullopt, 1200, 5500, true}}));
        // Sysfs fan numbers start at 1 while reading indices start at 0, so fan2_manual controls
        // index 1. Once that fan is manual, the monitor reports a target of 1800 for it.
        root.write("sys/class/hwmon/hwmon3/device/fan2_manual", "1\n");
        m.vr.finish(monitor.refresh());
        EXPECT_EQ(monitor.latest.value().fans[1].targetRPM, 1800);
    }
    {
        // The second header reads 0 everywhere: a phantom. Its mode has no target or duty to
        // hold, so the fan is only shown.
        LinuxMachine m(fixture("sysroot-k10temp"));
        FanMonitor monitor(m.vr.rt, *m.platform);
        m.vr.finish(monitor.refresh());
        EXPECT_EQ(monitor.latest.value().fans,
                  (std::vector<FanReading>{{0, 850, std::nullopt, 200, std::nullopt, false}}));
    }
    {
        // Eleven fans on two chips, each with its own readings; the eleventh is beyond what the
        // fan-control protocol can name, so it is only shown, though its chip could drive it.
        LinuxMachine m(fixture("sysroot-hwmon-eleven-fans"));
        FanMonitor monitor(m.vr.rt, *m.platform);
        m.vr.finish(monitor.refresh());
        std::vector<FanReading> expected;
        // Indices run on across both chips. Indices 0 to 6 read 1010 + 10·i on the first chip and
        // 7 to 10 read 2010 + 10·i on the second. The flag holds only while the index is below 10,
        // so index 10 is shown but not controllable.
        for (int i = 0; i < 7; ++i) expected.push_back({i, 1010 + 10 * i, std::nullopt, std::nullopt, std::nullopt, true});
        for (int i = 0; i < 4; ++i)
            expected.push_back({7 + i, 2010 + 10 * i, std::nullopt, std::nullopt, std::nullopt, 7 + i < 10});
        EXPECT_EQ(monitor.latest.value().fans, expected);
    }
    // These fixtures have no fan-capable chip, so the SMC service lists no services and the
    // monitor builds no bridge.
    for (const char* root : {"sysroot-coretemp", "sysroot-uniform"}) {
        LinuxMachine m(fixture(root));
        EXPECT_TRUE(m.platform->smc->serviceNames().empty()) << root;
        FanMonitor monitor(m.vr.rt, *m.platform);
        EXPECT_FALSE(monitor.hasBridge()) << root;
    }
}

// Each case writes through SMCKeyAccess in this order: manual mode, a target of 3000, automatic
// mode, and finally the current-speed key. It reads the sysfs attribute back after each write. The
// writes meant to take effect give 0 at output[40]; the F0Ac write gives a nonzero value there.
TEST(LinuxHwmonSMCService, ModeAndTargetWritesReachTheAttributes) {
    struct Case {
        const char* fixture;
        std::string modeFile, targetFile;
        std::string manualText, automaticText;
    };
    // Applesmc uses the fan1_manual and fan1_output attributes. K10temp uses pwm1_enable and
    // fan1_target, and switching back to automatic writes "5" there rather than "0".
    const Case cases[] = {
        {"sysroot-applesmc", "sys/class/hwmon/hwmon3/device/fan1_manual", "sys/class/hwmon/hwmon3/device/fan1_output",
         "1", "0"},
        // Automatic gives back the chip's own mode from before forcing.
        {"sysroot-k10temp", "sys/class/hwmon/hwmon1/pwm1_enable", "sys/class/hwmon/hwmon1/fan1_target", "1", "5"},
    };
    for (const auto& c : cases) {
        TempRoot root(fixture(c.fixture));
        // Zeroing the target file first ensures that reading "3000" afterwards can only come from
        // the write.
        root.write(c.targetFile, "0\n");
        TempRoot state;
        // The service gets a separate empty directory as its second argument, kept apart from the
        // fixture tree.
        LinuxHwmonSMCService service(root.path, state.path);
        auto access = SMCKeyAccess::open(service);
        ASSERT_TRUE(access) << c.fixture;
        // Encodes the value in the data type the key reports: ui8 as one byte, fpe2 as the value
        // times four in two high-byte-first bytes (3000 → 12000 → 0x2E, 0xE0), and anything else
        // as a host-order float.
        auto write = [&](const char* key, double value) {
            // info is dereferenced without a check below, so each key written must be known to the
            // service.
            auto info = access->readKeyInfo(SMCKeyAccess::keyCode(key));
            std::vector<std::uint8_t> bytes;
            if (info->dataType == SMCValueCoding::typeUI8)
                bytes = {std::uint8_t(value)};
            else if (info->dataType == SMCValueCoding::typeFPE2)
                bytes = {std::uint8_t(int(value * 4) >> 8), std::uint8_t(int(value * 4))};
            else {
                float f = float(value);
                bytes.resize(4);
                std::memcpy(bytes.data(), &f, 4);
            }
            return access->write(SMCKeyAccess::keyCode(key), *info, bytes);
        };
        // The optional returned by readLine is dereferenced, so the attribute must exist when it
        // is read.
        auto read = [&](const std::string& rel) { return *sysfs::readLine(root.path / rel); };
        EXPECT_EQ(write("F0Md", 1).output[40], 0) << c.fixture;
        EXPECT_EQ(read(c.modeFile), c.manualText) << c.fixture;
        EXPECT_EQ(write("F0Tg", 3000).output[40], 0) << c.fixture;
        EXPECT_EQ(read(c.targetFile), "3000") << c.fixture;
        EXPECT_EQ(write("F0Md", 0).output[40], 0) << c.fixture;
        EXPECT_EQ(read(c.modeFile), c.automaticText) << c.fixture;
        EXPECT_NE(write("F0Ac", 100).output[40], 0) << c.fixture;  // read-only
    }
}

// Removing temp3_input of hwmon3 makes only TC0P fail. TC0D still reads, so a vanished attribute
// fails just the key mapped to it, not the open access or the other keys.
TEST(LinuxHwmonSMCService, AVanishedSensorFailsItsReadOnly) {
    TempRoot root(fixture("sysroot-applesmc"));
    LinuxHwmonSMCService service(root.path);
    auto access = SMCKeyAccess::open(service);
    ASSERT_TRUE(access->readValue("TC0P"));
    root.remove("/sys/class/hwmon/hwmon3/device/temp3_input");
    EXPECT_FALSE(access->readValue("TC0P"));
    EXPECT_TRUE(access->readValue("TC0D"));
}

// Each case starts from an empty TempRoot holding only its own files. Trip temperatures are in
// millidegrees Celsius, as sysfs uses. A reached active trip gives 1, passive gives 2, and hot or
// critical gives 3; the highest reached wins. A temperature equal to the trip counts as reached
// (95000 against 95000). A trip at 0 is ignored. Among cooling devices with a nonzero state, Fan
// and pwm-fan give 1, cpufreq and Processor give 2, and LCD, TCC Offset and devfreq-gpu give 0.
TEST(LinuxThermalStateSource, MapsTripsCoolingDevicesAndThrottling) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int expected;
    };
    const std::string z = "/sys/class/thermal/thermal_zone0/";
    const std::string cd = "/sys/class/thermal/cooling_device0/";
    const Case cases[] = {
        {"nothing at all", {}, 0},
        {"below every trip",
         {{z + "temp", "40000"}, {z + "trip_point_0_type", "passive"}, {z + "trip_point_0_temp", "80000"}},
         0},
        {"active trip reached",
         {{z + "temp", "60000"}, {z + "trip_point_0_type", "active"}, {z + "trip_point_0_temp", "55000"}},
         1},
        {"passive trip reached",
         {{z + "temp", "85000"}, {z + "trip_point_0_type", "passive"}, {z + "trip_point_0_temp", "80000"}},
         2},
        {"hot trip reached",
         {{z + "temp", "95000"}, {z + "trip_point_0_type", "hot"}, {z + "trip_point_0_temp", "95000"}},
         3},
        {"critical beats passive",
         {{z + "temp", "106000"},
          {z + "trip_point_0_type", "passive"},
          {z + "trip_point_0_temp", "80000"},
          {z + "trip_point_1_type", "critical"},
          {z + "trip_point_1_temp", "105000"}},
         3},
        {"disabled trip",
         {{z + "temp", "30000"}, {z + "trip_point_0_type", "critical"}, {z + "trip_point_0_temp", "0"}},
         0},
        {"fan running", {{cd + "type", "Fan"}, {cd + "cur_state", "2"}}, 1},
        {"cpu cooling engaged", {{cd + "type", "thermal-cpufreq-0"}, {cd + "cur_state", "1"}}, 2},
        {"processor throttling", {{cd + "type", "Processor"}, {cd + "cur_state", "3"}}, 2},
        {"pwm fan running", {{cd + "type", "pwm-fan"}, {cd + "cur_state", "1"}}, 1},
        {"backlight dimmed", {{cd + "type", "LCD"}, {cd + "cur_state", "7"}}, 0},
        {"firmware offset set", {{cd + "type", "TCC Offset"}, {cd + "cur_state", "10"}}, 0},
        {"gpu limited", {{cd + "type", "devfreq-gpu"}, {cd + "cur_state", "2"}}, 0},
    };
    for (const auto& c : cases) {
        TempRoot root;
        // The paths begin with "/" but are written under the temporary root.
        for (const auto& [rel, text] : c.files) root.write(rel, text);
        LinuxThermalStateSource source(root.path);
        EXPECT_EQ(source.thermalState(), c.expected) << c.what;
    }
    LinuxThermalStateSource fixtureSource(fixture("sysroot-thermalzone"));
    EXPECT_EQ(fixtureSource.thermalState(), 1);  // x86_pkg_temp above its active trip
}

TEST(LinuxThermalStateSource, ALaptopsBacklightAndFirmwareOffsetAreNoCooling) {
    // The backlight and the firmware's TCC offset are set, fans and processor idle.
    TempRoot root(fixture("sysroot-laptop-cooling"));
    // Each check builds a new source, so no state carries over from the previous read.
    EXPECT_EQ(LinuxThermalStateSource(root.path).thermalState(), 0);
    root.write("/sys/class/thermal/cooling_device4/cur_state", "1");  // the fan starts
    EXPECT_EQ(LinuxThermalStateSource(root.path).thermalState(), 1);
    root.write("/sys/class/thermal/cooling_device0/cur_state", "2");  // and the CPU throttles
    EXPECT_EQ(LinuxThermalStateSource(root.path).thermalState(), 2);
}

// Two CPUs in package 0 both report a throttle count of 7. The first call records that count as
// the baseline and gives 0, and so does a call with no change. A rise to 9 gives 2 (serious) once,
// and the next call with no further rise gives 0 again.
TEST(LinuxThermalStateSource, RisingThrottleCountIsSerious) {
    TempRoot root;
    for (int cpu = 0; cpu < 2; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
        root.write(base + "/thermal_throttle/package_throttle_count", "7");
        root.write(base + "/topology/physical_package_id", "0");
    }
    LinuxThermalStateSource source(root.path);
    EXPECT_EQ(source.thermalState(), 0);  // the first read is the baseline
    EXPECT_EQ(source.thermalState(), 0);
    root.write("/sys/devices/system/cpu/cpu0/thermal_throttle/package_throttle_count", "9");
    EXPECT_EQ(source.thermalState(), 2);
    EXPECT_EQ(source.thermalState(), 0);  // no new throttling since

    TestRuntime vr;
    // The source keeps its baseline of 9 while the monitor reads it at construction. Raising the
    // count to 10 is a new rise, so the refresh publishes serious.
    ThermalMonitor monitor(vr.rt, &source);
    root.write("/sys/devices/system/cpu/cpu0/thermal_throttle/package_throttle_count", "10");
    vr.finish(monitor.refresh());
    EXPECT_EQ(monitor.latest.value().level, ThermalStats::Level::serious);
}

}  // namespace
}  // namespace vtl
