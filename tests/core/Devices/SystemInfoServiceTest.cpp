/*
 * Checks hardware detection across sources: sysctl tables give core counts and cluster clocks,
 * registry entries give frequency tables and memory details, SMC keys give the fan count, and
 * sysfs fixtures stand in for a Linux machine. Each test builds its sources, hands them to detect
 * or the service constructor as one bundle (sysctl, registry, SMC pointer, log, then two flags),
 * and compares the resulting SystemInfo. Static helpers such as detectRAMInfo, modelFamily,
 * detectFanCount and summary are also tested alone. The last tests cover the Linux SMBIOS memory
 * parser and DRM card naming directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Services/Devices/SystemInfoService.h"
#include "platform/linux/LinuxBlockStorage.h"
#include "platform/linux/LinuxFirmwareInfo.h"
#include "platform/linux/LinuxGPUName.h"
#include "platform/linux/LinuxPowerSupply.h"
#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/sim/SimulatedDevices.h"
#include "platform/sim/SimulatedMac.h"
#include "platform/sim/SimulatedSMC.h"
#include "support/TestRuntime.h"

using namespace vtl;

namespace {

// VTL_FIXTURES is a compile-time definition naming the fixtures folder, so the tests find their
// sysroots wherever they are run from.
std::filesystem::path fixture(const char* name) { return std::filesystem::path(VTL_FIXTURES) / name; }

// Each int is cut to its low 8 bits, so one list can mix character literals and hex bytes.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> out;
    for (int v : b) out.push_back(std::uint8_t(v));
    return out;
}

}  // namespace

// Hertz values become MHz by dividing by one million, so 3'200'000'000 gives 3200.0. When
// hw.nperflevels is 1, only level 0 counts and the level 1 entries are ignored. When it is absent,
// hw.logicalcpu and hw.cpufrequency_max fill the P cluster. With no keys at all, counts are 0 and
// both clocks stay empty.
TEST(SystemInfoService, CoreLayoutAndClusterClocksFromSysctl) {
    struct Case {
        const char* what;
        std::map<std::string, SysctlValue, std::less<>> table;
        int p, e;
        std::optional<double> pMHz, eMHz;
    };
    const Case cases[] = {
        {"one level",
         {{"hw.nperflevels", SysctlValue::int32(1)},
          {"hw.perflevel0.logicalcpu", SysctlValue::int32(8)},
          {"hw.perflevel1.logicalcpu", SysctlValue::int32(4)},
          {"hw.perflevel0.cpufrequency_max", SysctlValue::int64(3'200'000'000)},
          {"hw.perflevel1.cpufrequency_max", SysctlValue::int64(2'000'000'000)}},
         8,
         0,
         3200.0,
         std::nullopt},
        {"no levels",
         {{"hw.logicalcpu", SysctlValue::int32(10)}, {"hw.cpufrequency_max", SysctlValue::int64(2'400'000'000)}},
         10,
         0,
         2400.0,
         std::nullopt},
        {"two levels, the overall maximum only stands in for level 0",
         {{"hw.nperflevels", SysctlValue::int32(2)},
          {"hw.perflevel0.logicalcpu", SysctlValue::int32(6)},
          {"hw.perflevel1.logicalcpu", SysctlValue::int32(4)},
          {"hw.cpufrequency_max", SysctlValue::int64(3'504'000'000)}},
         6,
         4,
         3504.0,
         std::nullopt},
        {"nothing readable", {}, 0, 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableSysctlProvider sysctl(c.table);
        ProviderIORegistry registry;
        Log log(std::make_shared<MemoryLogSink>());
        // With no SMC and the two flags left at their defaults, only the sysctl table can supply
        // data.
        auto info = SystemInfoService::detect({sysctl, registry, nullptr, log});
        EXPECT_EQ(info.pCoreCount, c.p);
        EXPECT_EQ(info.eCoreCount, c.e);
        // totalCores is the sum of both counts, including the all-zero case.
        EXPECT_EQ(info.totalCores, c.p + c.e);
        EXPECT_EQ(info.pClusterMaxMHz, c.pMHz);
        EXPECT_EQ(info.eClusterMaxMHz, c.eMHz);
    }
}

// The sim sysctl table supplies clocks for both clusters, and the pmgr entry overrides only the
// cluster it has a table for. P takes 2060 from the table, while E keeps the 2424 that
// sim::sysctlTable gives it.
TEST(SystemInfoService, FrequencyTablesWinOverSysctlPerCluster) {
    TableSysctlProvider sysctl(sim::sysctlTable());
    ProviderIORegistry registry;
    // A pmgr whose E table is missing: the E cluster falls back on its own sysctl.
    registry.addClass("AppleARMIODevice", [] {
        RegistryEntry pmgr;
        pmgr.name = "pmgr";
        pmgr.properties["acc-clusters"] = bytes({1, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 0, 0, 0});
        pmgr.properties["voltage-states5-sram"] =
            bytes({0x00, 0x27, 0xB9, 0x29, 0, 0, 0, 0, 0x00, 0x1B, 0xC9, 0x7A, 0, 0, 0, 0});  // 700, 2060 MHz
        return std::vector<RegistryEntry>{pmgr};
    });
    Log log(std::make_shared<MemoryLogSink>());
    auto info = SystemInfoService::detect({sysctl, registry, nullptr, log, false, true});
    EXPECT_EQ(info.pClusterMaxMHz, 2060.0);
    EXPECT_EQ(info.eClusterMaxMHz, 2424.0);
}

// Trailing NULs are stripped from the type, and the speed needs at least four bytes; three bytes
// give no speed. A speed of zero is kept as 0, not treated as missing. A type that is only NULs,
// is not ASCII or is stored as text rather than bytes gives no type.
TEST(SystemInfoService, MemoryNodeDecoding) {
    struct Case {
        const char* what;
        RegistryDict props;
        std::optional<std::string> type;
        std::optional<int> speed;
    };
    const Case cases[] = {
        {"type with NULs, speed from the first four bytes",
         {{"dram-type", bytes({'L', 'P', 'D', 'D', 'R', '5', 0, 0})},
          {"dram-speed", bytes({0x00, 0x9C, 0x6F, 0x5F, 0x01, 0x00, 0x00, 0x00})}},
         "LPDDR5",
         1601},
        {"three bytes of speed", {{"dram-speed", bytes({1, 2, 3})}}, std::nullopt, std::nullopt},
        {"a zero speed stays zero", {{"dram-speed", bytes({0, 0, 0, 0})}}, std::nullopt, 0},
        {"NULs only", {{"dram-type", bytes({0, 0})}}, std::nullopt, std::nullopt},
        {"not ASCII", {{"dram-type", bytes({'D', 0xC3, 0xA9})}}, std::nullopt, std::nullopt},
        {"text instead of bytes", {{"dram-type", "DDR4"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProviderIORegistry registry;
        RegistryEntry e;
        e.properties = c.props;
        // The lambda captures the entry by value, so the registry still holds it after this loop
        // pass ends.
        registry.addPath("IODeviceTree:/memory", [e] { return std::optional<RegistryEntry>(e); });
        auto ram = SystemInfoService::detectRAMInfo(registry);
        EXPECT_EQ(ram.type, c.type);
        EXPECT_EQ(ram.speedMTps, c.speed);
    }
    ProviderIORegistry none;
    // With no memory node registered, detectRAMInfo returns an empty type instead of failing.
    EXPECT_FALSE(SystemInfoService::detectRAMInfo(none).type);
}

// MacBook10,1 must not match the Pro or Air families, and Mac14,2 falls through to the plain "Mac"
// family.
TEST(SystemInfoService, ModelFamilies) {
    const std::pair<const char*, const char*> cases[] = {
        {"MacBookPro18,3", "MacBook Pro"}, {"MacBookAir10,1", "MacBook Air"},
        {"MacBook10,1", "MacBook"},        {"Macmini9,1", "Mac mini"},
        {"MacStudio1,1", "Mac Studio"},    {"iMac21,1", "iMac"},
        {"MacPro7,1", "Mac Pro"},          {"Mac14,2", "Mac"},
    };
    for (auto [id, family] : cases) EXPECT_EQ(SystemInfoService::modelFamily(id), family) << id;
    // The second argument is returned when the identifier matches no known family.
    EXPECT_EQ(SystemInfoService::modelFamily("OptiBox 7090", "Unknown"), "Unknown");
}

// Without FNum, the counter probes F0Ac, F1Ac and so on, stopping at the first missing key. FNum
// wins when it can be read, even over a count the keys would not reach. When reading it fails, the
// probing count returns.
TEST(SystemInfoService, FanCountFromFNumElseCountedKeys) {
    auto smc = sim::SimulatedSMC::makeEmpty();
    sim::SimulatedSMCService service(smc);
    smc->setKey("F0Ac", "flt ", {0, 0, 0, 0});
    smc->setKey("F1Ac", "flt ", {0, 0, 0, 0});
    smc->setKey("F3Ac", "flt ", {0, 0, 0, 0});
    EXPECT_EQ(SystemInfoService::detectFanCount(&service), 2);  // F2Ac is missing: the count stops there
    smc->setKey("FNum", "ui8 ", {3});
    EXPECT_EQ(SystemInfoService::detectFanCount(&service), 3);
    smc->setKeyFailing("FNum", true);
    EXPECT_EQ(SystemInfoService::detectFanCount(&service), 2);
    // A null SMC service means no fans (0) rather than an error.
    EXPECT_EQ(SystemInfoService::detectFanCount(nullptr), 0);
    // A key shorter than four characters yields no bytes.
    EXPECT_FALSE(SystemInfoService::readSMCBytes(service, "AppleSMC", "F0A"));
}

// The RAM is 16 GiB plus 1000 bytes, yet it still prints as 16GB. The placeholder fields show up
// as gpu=—, 0E and model=Unknown.
TEST(SystemInfoService, SummaryLineAndPlaceholders) {
    SystemInfo info = SystemInfoService::placeholder(false);
    info.chipName = "Test CPU";
    info.architecture = SystemInfo::Architecture::x86_64;
    info.pCoreCount = 8;
    info.totalRAMBytes = 17'179'869'184ull + 1000;
    info.fanCount = 1;
    EXPECT_EQ(SystemInfoService::summary(info),
              "SystemInfo: chip=Test CPU arch=x86_64 cores=8P+0E ram=16GB gpu=— battery=false fans=1 model=Unknown");

    auto mac = SystemInfoService::placeholder(true);
    EXPECT_EQ(mac.chipName, "Apple Silicon");
    EXPECT_EQ(mac.architecture, SystemInfo::Architecture::appleSilicon);
    EXPECT_EQ(mac.modelFamily, "Mac");
    auto other = SystemInfoService::placeholder(false);
    EXPECT_NE(other.architecture, SystemInfo::Architecture::appleSilicon);
    EXPECT_NE(other.chipName, "Apple Silicon");

    auto sink = std::make_shared<MemoryLogSink>();
    Log log(sink);
    TableSysctlProvider sysctl(sim::sysctlTable());
    ProviderIORegistry registry;
    // With both flags true, detection is skipped: info equals placeholder(true), and a single
    // notice is logged under the SystemInfo category.
    SystemInfoService service({sysctl, registry, nullptr, log, true, true});
    EXPECT_EQ(service.info.value(), mac);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].message, "SystemInfoService: test environment, using placeholder");
    EXPECT_EQ(sink->records()[0].category, "SystemInfo");
    EXPECT_EQ(sink->records()[0].level, LogLevel::notice);
}

// Here every source is simulated together, including registry devices and a standard SMC driven by
// the runtime's manual clock.
TEST(SystemInfoService, SimulatedMac) {
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    TableSysctlProvider sysctl(sim::sysctlTable());
    ProviderIORegistry registry;
    sim::registerDeviceProviders(registry, clock);
    sim::SimulatedSMCService smc(sim::SimulatedSMC::makeStandard(&clock));
    auto& sink = v.logSink;
    Log& log = v.log;
    SystemInfoService service({sysctl, registry, &smc, log, false, true});
    const auto& i = service.info.value();
    EXPECT_EQ(i.architecture, SystemInfo::Architecture::appleSilicon);
    EXPECT_EQ(i.pCoreCount, sim::kPerformanceCores);
    EXPECT_EQ(i.eCoreCount, sim::kEfficiencyCores);
    EXPECT_EQ(i.ramType, "LPDDR5");
    EXPECT_EQ(i.ramSpeedMTps, 4266);
    EXPECT_TRUE(i.hasBattery);
    EXPECT_EQ(i.batteryDesignCapacityMAh, 6075);
    EXPECT_EQ(i.batteryCycleCount, 142);
    EXPECT_EQ(i.fanCount, 2);
    EXPECT_EQ(i.modelIdentifier, "Mac14,12");
    EXPECT_EQ(i.modelFamily, "MacBook Pro (14-inch, 2023)");
    // A full detection logs exactly one info record, and its text is the summary of the detected
    // info.
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].level, LogLevel::info);
    EXPECT_EQ(sink->records()[0].message, SystemInfoService::summary(i));
}

// In this fixture, memory slot 0 is empty, so the RAM type and speed must come from a later
// module.
TEST(SystemInfoService, LinuxDesktopFromFixtures) {
    auto root = fixture("sysroot-nvme");
    LinuxSysctlProvider sysctl(root);
    ProviderIORegistry registry;
    LinuxFirmwareInfo::registerWith(registry, root);
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root));
    Log log(std::make_shared<MemoryLogSink>());
    auto i = SystemInfoService::detect({sysctl, registry, nullptr, log, false, false});
    EXPECT_EQ(i.chipName, "Contoso(R) Core(TM) i7-10700 CPU @ 2.90GHz");
    EXPECT_EQ(i.architecture, SystemInfo::Architecture::x86_64);
    EXPECT_EQ(i.pCoreCount, 2);
    EXPECT_EQ(i.pClusterMaxMHz, 4800.0);
    EXPECT_EQ(i.totalRAMBytes, 16ull << 30);
    // The first populated module (slot 0 is empty), at its configured speed.
    EXPECT_EQ(i.ramType, "DDR4");
    EXPECT_EQ(i.ramSpeedMTps, 2933);
    EXPECT_FALSE(i.hasBattery);
    EXPECT_EQ(i.fanCount, 0);
    EXPECT_EQ(i.modelIdentifier, "Contoso Inc. OptiBox 7090");
    EXPECT_EQ(i.modelFamily, "OptiBox");
}

// This fixture has no readable SMBIOS tables, so the RAM type stays empty while battery data still
// comes from the power supply.
TEST(SystemInfoService, LinuxArmLaptopFromFixtures) {
    auto root = fixture("sysroot-laptop-energy");
    LinuxSysctlProvider sysctl(root);
    ProviderIORegistry registry;
    LinuxFirmwareInfo::registerWith(registry, root);
    LinuxPowerSupply::registerWith(registry, std::make_shared<LinuxPowerSupply>(root));
    Log log(std::make_shared<MemoryLogSink>());
    auto i = SystemInfoService::detect({sysctl, registry, nullptr, log, false, false});
    EXPECT_EQ(i.architecture, SystemInfo::Architecture::arm64);
    EXPECT_FALSE(i.ramType);  // no SMBIOS tables readable
    EXPECT_TRUE(i.hasBattery);
    EXPECT_EQ(i.batteryDesignCapacityMAh, 5000);
    EXPECT_EQ(i.batteryCycleCount, 12);
    EXPECT_EQ(i.modelFamily, "Contoso Book 13 ARM");
}

// t17 builds a 0x5C-byte SMBIOS type 17 record: the type and length header, then size, memory
// type, speed, configured speed and the 32-bit extended configured speed, each written
// little-endian at its offset.
TEST(LinuxFirmwareInfo, MemoryDeviceStructures) {
    auto t17 = [](std::uint16_t size, std::uint8_t type, std::uint16_t speed, std::uint16_t configured,
                  std::uint32_t extendedConfigured = 0) {
        std::vector<std::uint8_t> b(0x5C, 0);
        b[0] = 17;
        b[1] = 0x5C;
        b[0x0C] = std::uint8_t(size);
        b[0x0D] = std::uint8_t(size >> 8);
        b[0x12] = type;
        b[0x15] = std::uint8_t(speed);
        b[0x16] = std::uint8_t(speed >> 8);
        b[0x20] = std::uint8_t(configured);
        b[0x21] = std::uint8_t(configured >> 8);
        for (int k = 0; k < 4; ++k) b[0x58 + k] = std::uint8_t(extendedConfigured >> (8 * k));
        return b;
    };
    // A configured speed of 0 falls back to the speed field, giving 4800.
    auto ddr5 = LinuxFirmwareInfo::parseMemoryDevice(t17(16384, 0x22, 4800, 0));
    ASSERT_TRUE(ddr5);
    EXPECT_EQ(ddr5->type, "DDR5");
    EXPECT_EQ(ddr5->speedMTps, 4800u);
    // With 0xFFFF in both 16-bit speed fields, the parser reads the 32-bit extended field, giving
    // 70000.
    auto extended = LinuxFirmwareInfo::parseMemoryDevice(t17(16384, 0x23, 0xFFFF, 0xFFFF, 70000));
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->type, "LPDDR5");
    EXPECT_EQ(extended->speedMTps, 70000u);
    // A size of 0 marks an empty slot, so no module is reported.
    EXPECT_FALSE(LinuxFirmwareInfo::parseMemoryDevice(t17(0, 0x1A, 3200, 3200)));  // empty slot
    auto truncated = t17(8192, 0x1A, 3200, 3200);
    // Cutting the record to 0x10 bytes leaves the speed fields beyond its end, so the parser
    // rejects it.
    truncated.resize(0x10);
    EXPECT_FALSE(LinuxFirmwareInfo::parseMemoryDevice(truncated));
    auto wrongType = t17(8192, 0x1A, 3200, 3200);
    // A header type other than 17 is rejected, even when the fields after it are intact.
    wrongType[0] = 16;
    EXPECT_FALSE(LinuxFirmwareInfo::parseMemoryDevice(wrongType));
}

// The name comes from the PCI IDs where the fixture provides them, and from the driver name
// otherwise. A card with neither gives no name.
TEST(LinuxGPUName, FromPciIdsElseDriver) {
    EXPECT_EQ(drmCardName(fixture("sysroot-laptop-energy") / "sys/class/drm/card0"), "AMD GPU [1002:73bf]");
    EXPECT_EQ(drmCardName(fixture("sysroot-laptop-charge") / "sys/class/drm/card1"), "panfrost");
    EXPECT_FALSE(drmCardName(fixture("sysroot-nvme") / "sys/class/drm/card0"));
}
