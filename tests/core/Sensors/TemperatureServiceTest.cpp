/*
 * Tests the temperature pipeline on a simulated Mac. This covers the median smoother, the outlier
 * filter and the hot-spot classifier, along with denylist storage keys and battery decoding. It
 * also covers the SMC and IOHID bridges and TemperatureService, which tries SMC first, falls back
 * to HID, smooths the result and publishes it. Machine assembles a Platform from in-memory
 * defaults, a sysctl table, a registry whose battery entry the test controls, the simulated SMC
 * and the simulated HID sensors. Bridge tests call readTemperatureReading directly. Service tests
 * advance the clock and drive refresh to completion, then check the published reading, the source
 * used, calibration progress and what was persisted.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Services/Sensors/BatteryTemperatureReader.h"
#include "Services/Sensors/CPUTemperatureSmoother.h"
#include "Services/Sensors/HotSpotClassifier.h"
#include "Services/Sensors/IOHIDBridge.h"
#include "Services/Sensors/PersistentDenylistStore.h"
#include "Services/Sensors/SMCBridge.h"
#include "Services/Sensors/TemperatureOutlierFilter.h"
#include "Services/Sensors/TemperatureService.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/sim/SimulatedHIDSensors.h"
#include "platform/sim/SimulatedMac.h"
#include "platform/sim/SimulatedSMC.h"

namespace vtl {
namespace {

using testing::TestRuntime;
using Level = LogLevel;

// The chip, model and build parts of this key match those in the simulated bridge's ready log
// line.
constexpr const char* kSimDenylistKey = "Vantorel.HotSpotDenylist.v1.Simulated_M2_Pro.Mac14,12.23F79";

// Returns the four IEEE-754 bytes of the float, least significant first, as "flt " keys are stored
// here.
std::vector<std::uint8_t> floatBytes(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

// A machine with the simulated SMC, optional HID sensors and a battery entry in the registry.
struct Machine {
    TestRuntime vr;
    // vr is declared first, so its clock already exists when the standard SMC takes a pointer to
    // it.
    std::shared_ptr<sim::SimulatedSMC> smc = sim::SimulatedSMC::makeStandard(&vr.clock);
    sim::SimulatedHIDSensors* hid = nullptr;
    // The registry callback reads this on every query, so changing it after construction affects
    // the next battery read.
    std::optional<double> registryBatteryTemperature;  // the raw "Temperature" property
    Platform platform;

    explicit Machine(bool withSMC = true, std::vector<sim::SimulatedHIDSensors::Sensor> hidSensors = {}) {
        platform.defaults = std::make_unique<MemoryUserDefaults>();
        platform.sysctl = std::make_unique<TableSysctlProvider>(sim::sysctlTable());
        auto registry = std::make_unique<ProviderIORegistry>();
        // The callback captures this, so the Machine must outlive every registry query. While the
        // temperature is unset, the AppleSmartBattery class has no entries.
        registry->addClass("AppleSmartBattery", [this]() -> std::vector<RegistryEntry> {
            if (!registryBatteryTemperature) return {};
            RegistryEntry e;
            e.className = "AppleSmartBattery";
            e.properties.emplace("Temperature", RegistryValue(*registryBatteryTemperature));
            return {e};
        });
        platform.registry = std::move(registry);
        if (withSMC) platform.smc = std::make_unique<sim::SimulatedSMCService>(smc);
        // HID sensors are always installed, even with an empty list; tests that want none reset
        // platform.hid.
        auto h = std::make_unique<sim::SimulatedHIDSensors>(std::move(hidSensors));
        // This pointer does not own the sensors, so it is usable only while platform.hid still
        // owns them.
        hid = h.get();
        platform.hid = std::move(h);
    }
    SMCBridge::Environment env() {
        return {*platform.sysctl, *platform.registry, *platform.defaults, vr.clock, vr.log};
    }
    // platform.smc is dereferenced without a check, so this needs a Machine built with an SMC.
    std::unique_ptr<SMCBridge> bridge() { return SMCBridge::make(*platform.smc, env()); }
};

TEST(CPUTemperatureSmoother, RunningMedianOfThree) {
    CPUTemperatureSmoother s;
    std::vector<double> out;
    for (double v : {50.0, 60.0, 55.0, 70.0}) out.push_back(s.push(v));
    // Each push returns the median of up to the last three samples: [50] → 50, [50,60] → 50 (the
    // lower of two), [50,60,55] → 55 and [60,55,70] → 60. Only the last three samples are kept.
    EXPECT_EQ(out, (std::vector<double>{50, 50, 55, 60}));
    EXPECT_EQ(s.samples, (std::vector<double>{60, 55, 70}));
}

TEST(TemperatureOutlierFilter, DropsTopValuesFarAboveTheLowerQuartile) {
    struct Case {
        std::vector<double> values;
        std::optional<double> expected;
    };
    // Empty input gives nullopt. 69.9 over a lower quartile of 50 is under 20 above it and is
    // kept.
    const Case cases[] = {
        {{}, std::nullopt},         {{40, 42, 45, 90}, 45}, {{40, 95, 96}, 96}, {{50, 51, 52, 53, 80, 85}, 53},
        {{50, 70, 71, 72}, 72},  // 72 - 50 >= 20 but only three would remain
        {{50, 50, 50, 69.9}, 69.9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TemperatureOutlierFilter::maxRejectingOutliers(c.values), c.expected) << c.values.size();
}

// With peaks 60, 62, 65 and 80 the baseline is 60 and the cutoff is 72 (60 + 12), so only D at 80
// is marked.
TEST(HotSpotClassifier, MarksPeaksTwelveDegreesAboveThe40thPercentile) {
    auto r = HotSpotClassifier::classifyWithStats({{"A", 60}, {"B", 62}, {"C", 65}, {"D", 80}});
    EXPECT_EQ(r.denylist, (std::set<std::string>{"D"}));
    EXPECT_EQ(r.baseline, 60.0);
    EXPECT_EQ(r.cutoff, 72.0);

    // Ten sensors: the baseline is the fourth-lowest peak; exactly baseline + 12 is hot.
    std::map<std::string, double> ten;
    for (int i = 0; i < 10; ++i) ten[fmt::format("S{}", i)] = 40.0 + i;
    // S9 = 55 equals the cutoff 43 + 12 exactly, and it is still marked hot, so the cutoff is
    // inclusive.
    ten["S9"] = 43.0 + 12.0;
    r = HotSpotClassifier::classifyWithStats(ten);
    EXPECT_EQ(r.baseline, 43.0);
    EXPECT_EQ(r.denylist, (std::set<std::string>{"S9"}));

    // With only three sensors nothing is marked and the baseline is 0.0.
    r = HotSpotClassifier::classifyWithStats({{"A", 40}, {"B", 41}, {"C", 99}});
    EXPECT_TRUE(r.denylist.empty());
    EXPECT_EQ(r.baseline, 0.0);
}

TEST(HotSpotDenylist, StorageKeysAndPresets) {
    // The key is a versioned prefix followed by chip, model and build, joined by dots. Spaces and
    // dots inside a part become underscores ("a.b c" → "a_b_c", "1.2" → "1_2"), while commas stay,
    // as in "Mac14,10".
    EXPECT_EQ(PersistentDenylistStore::storageKey("Apple M2 Pro", "Mac14,10", "22G91"),
              "Vantorel.HotSpotDenylist.v1.Apple_M2_Pro.Mac14,10.22G91");
    EXPECT_EQ(PersistentDenylistStore::storageKey("Apple M3", "Mac15,3", "23A344"),
              "Vantorel.HotSpotDenylist.v1.Apple_M3.Mac15,3.23A344");
    EXPECT_EQ(PersistentDenylistStore::storageKey("a.b c", "x", "1.2"), "Vantorel.HotSpotDenylist.v1.a_b_c.x.1_2");
    // Only plain "Apple M3" has a built-in list, of 23 keys; its Pro and Max variants and the M2
    // have none.
    EXPECT_EQ(SMCBridge::hardcodedHotSpotDenylist("Apple M3").size(), 23u);
    EXPECT_TRUE(SMCBridge::hardcodedHotSpotDenylist("Apple M3 Pro").empty());
    EXPECT_TRUE(SMCBridge::hardcodedHotSpotDenylist("Apple M3 Max").empty());
    EXPECT_TRUE(SMCBridge::hardcodedHotSpotDenylist("Apple M2").empty());
}

TEST(BatteryTemperatureReader, ConvertsHundredthsAndKelvin) {
    struct Case {
        std::optional<double> raw;
        std::optional<double> expected;
    };
    // 3000 is read as hundredths of a degree, giving 30.0. 30315 is read as hundredths of a
    // kelvin, giving 303.15 K − 273.15 = 30.0. The cases 25000, 8000 (80 °C) and -1000 are
    // rejected, and a missing property gives nullopt.
    const Case cases[] = {{3000, 30.0},         {30315, 30.0},         {25000, std::nullopt},
                          {8000, std::nullopt}, {-1000, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        // A fresh Machine per case means the registry sees only that case's raw value.
        Machine m;
        m.registryBatteryTemperature = c.raw;
        auto t = BatteryTemperatureReader::readFromAppleSmartBattery(*m.platform.registry);
        ASSERT_EQ(t.has_value(), c.expected.has_value()) << c.raw.value_or(-1);
        if (t) {
            EXPECT_NEAR(*t, *c.expected, 1e-9);
        }
    }
}

// Discovery keeps only four-byte "flt " keys that pass a trial read. TCXC is added to the standard
// set, while Tp1X (sp78), Tp1Y (eight bytes) and the failing Te0Z are left out. The keys come back
// sorted, so "TCXC" comes before "Te05".
TEST(SMCBridge, DiscoversFourByteFloatCPUKeysAndReadsTheHottest) {
    Machine m;
    m.smc->setKey("TCXC", "flt ", floatBytes(47.0f));     // "TC" keys of any kind count
    m.smc->setKey("Tp1X", "sp78", {0x30, 0x00});          // not a float
    m.smc->setKey("Tp1Y", "flt ", floatBytes(40.0f), 8);  // not 4 bytes
    m.smc->setKey("Te0Z", "flt ", floatBytes(40.0f));
    m.smc->setKeyFailing("Te0Z", true);  // no trial read
    auto bridge = m.bridge();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->cpuKeys(), (std::vector<std::string>{"TCXC", "Te05", "Te0L", "Te0P", "Te0S", "Tp01", "Tp05",
                                                           "Tp09", "Tp0D", "Tp0T", "Tp0X", "Tp0b"}));
    EXPECT_TRUE(bridge->gpuKeys().empty());
    EXPECT_TRUE(bridge->ownsConnection());
    EXPECT_TRUE(
        m.vr.logSink->contains("SMC bridge ready (chip=Simulated M2 Pro, model=Mac14,12, build=23F79, cpu=12, gpu=0, "
                               "preset=0, restored=0, calibration=pending)"));

    // The 71.6 °C hot spot is already cut by the outlier filter; the battery comes from "B0AT".
    auto reading = bridge->readTemperatureReading();
    ASSERT_TRUE(reading);
    // 53.1 is the hottest CPU value left once the filter has cut the hot spot.
    EXPECT_NEAR(*reading->cpuMaxC, 53.1, 1e-4);
    EXPECT_NEAR(*reading->batteryC, 31.5, 1e-6);
    EXPECT_EQ(reading->timestamp, m.vr.clock.wallNow());

    // Implausible sensor values are left out; a "B0AT" of exactly 80 falls back to the registry.
    m.smc->setNumber("Tp0D", 150.0);
    m.smc->setNumber("Tp05", 0.0);
    m.smc->setNumber("B0AT", 80.0);
    m.registryBatteryTemperature = 3000;
    reading = bridge->readTemperatureReading();
    EXPECT_NEAR(*reading->cpuMaxC, 52.0, 1e-4);
    EXPECT_NEAR(*reading->batteryC, 30.0, 1e-9);
}

TEST(SMCBridge, KeyInformationComesFromTheDiscoveryCache) {
    Machine m;
    auto bridge = m.bridge();
    auto before = m.smc->callCount();
    bridge->readTemperatureReading();
    // One read per CPU key and one "B0AT" read: no key-information calls.
    EXPECT_EQ(m.smc->callCount() - before, bridge->cpuKeys().size() + 1);
}

TEST(SMCBridge, CalibrationLearnsTheHotSpotOverSixtySecondsAndStoresIt) {
    Machine m;
    // Tp0T at 60 leads the CPU maximum for all sixty readings one second apart, and calibration
    // stays pending throughout. The reading at sixty seconds elapsed completes it with a cutoff of
    // 57.0 (a 45.0 baseline + 12), denylists Tp0T and drops the maximum back to 53.1.
    m.smc->setNumber("Tp0T", 60.0);  // hot, but not an outlier for the filter
    auto bridge = m.bridge();
    for (int second = 0; second < 60; ++second) {
        auto r = bridge->readTemperatureReading();
        EXPECT_NEAR(*r->cpuMaxC, 60.0, 1e-4) << second;
        EXPECT_FALSE(bridge->calibrationDone());
        m.vr.clock.advance(seconds(1));
    }
    // The tick that completes calibration already leaves the new hot spot out.
    auto r = bridge->readTemperatureReading();
    EXPECT_TRUE(bridge->calibrationDone());
    EXPECT_NEAR(*r->cpuMaxC, 53.1, 1e-4);
    EXPECT_EQ(bridge->denylist(), (std::set<std::string>{"Tp0T"}));
    EXPECT_EQ(m.platform.defaults->value(kSimDenylistKey), nlohmann::json::array({"Tp0T"}));
    EXPECT_TRUE(m.vr.logSink->contains(
        "CPU sensor calibration complete: denylisted 1 hot-spot sensors above 57.0 °C: Tp0T=60.0°C; persisted 1 total"));

    // After calibration the denylisted sensor is no longer read.
    auto before = m.smc->callCount();
    bridge->readTemperatureReading();
    EXPECT_EQ(m.smc->callCount() - before, bridge->cpuKeys().size());  // -1 sensor, +1 "B0AT"

    // The next launch restores the list and skips calibration.
    m.vr.logSink->clear();
    // A second bridge on the same defaults restores the stored list and starts with calibration
    // already done.
    auto next = m.bridge();
    EXPECT_TRUE(next->calibrationDone());
    EXPECT_EQ(next->denylist(), (std::set<std::string>{"Tp0T"}));
    EXPECT_TRUE(m.vr.logSink->contains("restored=1, calibration=skipped)"));
}

// Sixty seconds of time that passed, whatever the wall clock did meanwhile.
TEST(SMCBridge, AWallClockJumpNeitherStretchesNorCutsTheCalibration) {
    // The wall clock jumps by ±30 s or ±1 h at second 30. Calibration still completes exactly on
    // the reading after sixty advance() seconds, so the window is measured on a clock that setWall
    // does not move.
    for (const Duration jump : {seconds(-3600), seconds(-30), seconds(30), seconds(3600)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(jump).count());
        Machine m;
        m.smc->setNumber("Tp0T", 60.0);
        auto bridge = m.bridge();
        for (int second = 0; second < 60; ++second) {
            if (second == 30) m.vr.clock.setWall(m.vr.clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(jump));
            bridge->readTemperatureReading();
            EXPECT_FALSE(bridge->calibrationDone()) << second;
            m.vr.clock.advance(seconds(1));
        }
        bridge->readTemperatureReading();
        EXPECT_TRUE(bridge->calibrationDone());
        EXPECT_EQ(bridge->denylist(), (std::set<std::string>{"Tp0T"}));
    }
}

TEST(SMCBridge, CalibrationWithoutHotSpotsAndStoredLists) {
    {
        Machine m;
        // With Tp0T at 50 none of the 11 standard CPU keys is hot, and the log reports a 45.0
        // baseline. Two readings sixty seconds apart are enough, because the window is time-based
        // and not a count of readings.
        m.smc->setNumber("Tp0T", 50.0);
        auto bridge = m.bridge();
        bridge->readTemperatureReading();
        m.vr.clock.advance(seconds(60));
        bridge->readTemperatureReading();
        EXPECT_TRUE(bridge->calibrationDone());
        EXPECT_TRUE(
            m.vr.logSink->contains("CPU sensor calibration complete: 11 sensors, no hot-spots detected (40th-pct peak "
                                   "45.0 °C); persisted 0 total"));
        // An empty list is still stored, so the next launch can skip calibration.
        EXPECT_EQ(m.platform.defaults->value(kSimDenylistKey), nlohmann::json::array());
    }
    struct Stored {
        nlohmann::json value;
        bool skipsCalibration;
        std::set<std::string> denylist;
    };
    // A stored empty array counts as a finished calibration. Duplicates collapse and keys the
    // bridge did not discover are dropped. A non-array, or an array holding any non-string, is
    // rejected as a whole: calibration runs and the denylist starts empty.
    const Stored cases[] = {
        {nlohmann::json::array(), true, {}},
        {nlohmann::json::array({"Tp01", "Tp01", "Zz99"}), true, {"Tp01"}},  // unknown keys are ignored
        {nlohmann::json::array({"Tp01", 3}), false, {}},                    // not a list of texts
        {"Tp01", false, {}},
    };
    for (const auto& c : cases) {
        Machine m;
        m.platform.defaults->set(kSimDenylistKey, c.value);
        auto bridge = m.bridge();
        EXPECT_EQ(bridge->calibrationDone(), c.skipsCalibration) << c.value.dump();
        EXPECT_EQ(bridge->denylist(), c.denylist) << c.value.dump();
    }
}

TEST(SMCBridge, NoKeysOnlyBatteryAndNoSMC) {
    {
        Machine m;
        // Replacing both smc and platform.smc keeps the Machine's pointer and its service on the
        // same empty SMC. The bridge is still created, but it yields no reading.
        m.smc = sim::SimulatedSMC::makeEmpty();
        m.platform.smc = std::make_unique<sim::SimulatedSMCService>(m.smc);
        auto bridge = m.bridge();
        ASSERT_TRUE(bridge);
        EXPECT_TRUE(m.vr.logSink->contains("SMC bridge opened but no float temperature keys were discovered"));
        EXPECT_FALSE(bridge->readTemperatureReading());
    }
    {
        // Every CPU key fails but "B0AT" is plausible: a reading with only the battery.
        Machine m;
        auto bridge = m.bridge();
        for (const auto& k : bridge->cpuKeys()) m.smc->setKeyFailing(k, true);
        auto r = bridge->readTemperatureReading();
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->cpuMaxC);
        EXPECT_NEAR(*r->batteryC, 31.5, 1e-6);
    }
    {
        // A service that lists nothing and opens nothing makes SMCBridge::make return nullptr.
        class NoDriver final : public SMCService {
          public:
            std::vector<std::string> serviceNames() const override { return {}; }
            std::unique_ptr<SMCConnection> open(std::string_view) override { return nullptr; }
        } none;
        Machine m;
        EXPECT_EQ(SMCBridge::make(none, m.env()), nullptr);
    }
}

TEST(IOHIDBridge, KeepsCPUSensorsByProductName) {
    // The maximum is 57.5, so none of the 70, 80, 85, 90 and 120 values counts toward the CPU.
    // Entries without a name or without a value are tolerated. The battery comes from the
    // registry: 2950 hundredths give 29.5.
    Machine m(false, {{"PMU tdie1", 55.0},
                      {"PMU TP1s battery", 90.0},
                      {"NAND CH0 temp", 80.0},
                      {"gas gauge", 85.0},
                      {"pACC MTR Temp Sensor2", 0.0},
                      {"eACC MTR Temp Sensor0", 120.0},
                      {std::nullopt, 70.0},
                      {"PMU tdie2", std::nullopt},
                      {"cpu Package id 0", 57.5}});
    m.registryBatteryTemperature = 2950;
    auto bridge = IOHIDBridge::make(m.platform.hid.get(), *m.platform.registry, m.vr.clock, m.vr.log);
    ASSERT_TRUE(bridge);
    EXPECT_TRUE(m.vr.logSink->contains("IOHID temperature bridge ready (9 services)"));
    auto r = bridge->readTemperatureReading();
    EXPECT_EQ(r.cpuMaxC, 57.5);
    EXPECT_NEAR(*r.batteryC, 29.5, 1e-9);

    // Indices 0 and 8 are "PMU tdie1" and "cpu Package id 0". Clearing both leaves no other sensor
    // that qualifies, but the reading is still returned with its battery value.
    m.hid->setValue(0, std::nullopt);
    m.hid->setValue(8, std::nullopt);
    r = bridge->readTemperatureReading();
    EXPECT_FALSE(r.cpuMaxC);  // nothing passes the filters: still a reading
    EXPECT_TRUE(r.batteryC);

    // An unavailable HID system and a null HID pointer both make IOHIDBridge::make return nullptr.
    // The services failure is logged only once, so the null-pointer case does not log it.
    m.hid->setUnavailable(true);
    EXPECT_EQ(IOHIDBridge::make(m.platform.hid.get(), *m.platform.registry, m.vr.clock, m.vr.log), nullptr);
    EXPECT_EQ(IOHIDBridge::make(nullptr, *m.platform.registry, m.vr.clock, m.vr.log), nullptr);
    EXPECT_EQ(m.vr.logSink->count("IOHIDEventSystemClientCopyServices returned nil"), 1u);
}

TEST(TemperatureService, SmoothsAndFallsBackToHIDWithAFreshSmoother) {
    Machine m(true, {{"PMU tdie1", 45.0}});
    // The service runs the median smoother over SMC readings. Switching to HID restarts the
    // samples, and a reading without a CPU value clears them.
    TemperatureService service(m.vr.rt, m.platform);
    // Construction begins the first reading; it is published on the next turn of the main loop.
    EXPECT_FALSE(service.latest.value());
    m.vr.exec.runUntilIdle();
    ASSERT_TRUE(service.latest.value());
    EXPECT_EQ(service.lastSource(), TemperatureService::SensorSource::smc);
    EXPECT_NEAR(*service.latest.value()->cpuMaxC, 53.1, 1e-4);

    m.smc->setNumber("Tp0D", 60.0);  // 60 is the new hottest
    m.vr.finish(service.refresh());
    EXPECT_NEAR(*service.latest.value()->cpuMaxC, 53.1, 1e-4);  // two samples: the lower one
    m.vr.finish(service.refresh());
    EXPECT_NEAR(*service.latest.value()->cpuMaxC, 60.0, 1e-4);  // median of three

    // The SMC yields nothing: the HID sensors answer and the samples start over.
    for (const auto& k : service.smcBridge()->cpuKeys()) m.smc->setKeyFailing(k, true);
    m.smc->setKeyFailing("B0AT", true);
    m.vr.finish(service.refresh());
    EXPECT_EQ(service.lastSource(), TemperatureService::SensorSource::iohid);
    // The first HID sample passes through the smoother unchanged.
    EXPECT_EQ(service.latest.value()->cpuMaxC, 45.0);
    EXPECT_EQ(service.smoother().samples, std::vector<double>{45.0});

    // A reading without a CPU value empties the samples and is published as it is.
    m.hid->setValue(0, std::nullopt);
    m.vr.finish(service.refresh());
    EXPECT_FALSE(service.latest.value()->cpuMaxC);
    EXPECT_TRUE(service.smoother().samples.empty());
}

// Without sensors of the event system, an SMC whose keys stop answering leaves the temperatures
// unknown, not at their last figures.
TEST(TemperatureService, NoSourceAnsweringIsAnUnknownReading) {
    // With platform.hid reset, the SMC is the only possible source.
    Machine m(true);
    m.platform.hid.reset();
    TemperatureService service(m.vr.rt, m.platform);
    m.vr.finish(service.refresh());
    ASSERT_TRUE(service.latest.value());
    for (const auto& k : service.smcBridge()->cpuKeys()) m.smc->setKeyFailing(k, true);
    m.smc->setKeyFailing("B0AT", true);
    m.vr.finish(service.refresh());
    // Once every SMC key fails, latest becomes empty rather than keeping the last reading.
    EXPECT_FALSE(service.latest.value());
}

TEST(TemperatureService, WithoutAnySourceStaysEmpty) {
    // With neither an SMC nor HID, both bridges stay null and nothing is published.
    Machine m(false);
    m.platform.hid.reset();
    TemperatureService service(m.vr.rt, m.platform);
    m.vr.finish(service.refresh());
    EXPECT_FALSE(service.latest.value());
    EXPECT_EQ(service.smcBridge(), nullptr);
    EXPECT_EQ(service.hidBridge(), nullptr);
    EXPECT_EQ(m.vr.logSink->count("IOHIDEventSystemClientCreate returned nil"), 1u);  // tried once only
}

TEST(TemperatureService, CalibratesOverSixtySecondsOfTicks) {
    Machine m;
    m.smc->setNumber("Tp0T", 60.0);
    // Tp0T at 60 is hot enough to be denylisted. Sixty one-second ticks through the service
    // complete calibration and persist the list under the simulated key.
    TemperatureService service(m.vr.rt, m.platform);
    for (int tick = 0; tick < 60; ++tick) {
        m.vr.clock.advance(seconds(1));
        m.vr.finish(service.refresh());
    }
    EXPECT_TRUE(service.smcBridge()->calibrationDone());
    EXPECT_EQ(m.platform.defaults->value(kSimDenylistKey), nlohmann::json::array({"Tp0T"}));
}

}  // namespace
}  // namespace vtl
