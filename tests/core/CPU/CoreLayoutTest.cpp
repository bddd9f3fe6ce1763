/*
 * Tests how the core layout is assembled from sysctl counts and maxima, power-manager DVFS tables
 * in a registry, and the CPU nodes of the device tree. The helpers build registry fixtures:
 * eight-byte little-endian table records, a pmgr entry beside another entry of the same class, and
 * CPU children whose properties can be left out. The PMGRReader tests cover key selection from
 * acc-clusters, step decoding, and table detection with its logging. The CoreLayout tests cover
 * two levels, one level, and the fallback to all performance CPUs.
 */
#include <gtest/gtest.h>

#include "Models/CoreLayout.h"
#include "Services/CPU/PMGRReader.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/SysctlProvider.h"

using namespace vtl;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each value becomes an eight-byte record: the 32-bit value, least significant byte first, then
// four 0xAA filler bytes. `trailing` appends 0x77 bytes that form no whole record.
Bytes entries(const std::vector<std::uint32_t>& values, std::size_t trailing = 0) {
    Bytes b;
    for (auto v : values) {
        b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24), 0xAA,
                           0xAA, 0xAA, 0xAA});
    }
    b.insert(b.end(), trailing, 0x77);
    return b;
}

RegistryEntry named(std::string className, std::string name) {
    RegistryEntry e;
    e.className = std::move(className);
    e.name = std::move(name);
    return e;
}

// Registers the class with two entries, a gpio entry carrying its own acc-clusters and then pmgr
// with the given properties, so pmgr is not simply the first entry of its class. The lambda
// captures props by value, so the registry keeps its own copy.
void addPmgr(ProviderIORegistry& registry, RegistryDict props) {
    registry.addClass("AppleARMIODevice", [props] {
        auto other = named("AppleARMIODevice", "gpio");
        other.properties.emplace("acc-clusters", RegistryValue(Bytes{9, 9, 0, 0, 0, 0, 0, 0}));
        auto pmgr = named("AppleARMIODevice", "pmgr");
        pmgr.properties = props;
        return std::vector<RegistryEntry>{other, pmgr};
    });
}

// A child whose id or type is a default RegistryValue (variant index 0) gets no such property;
// this is how a test leaves out cpu-id or cluster-type.
void addCpus(ProviderIORegistry& registry, std::vector<std::pair<RegistryValue, RegistryValue>> children) {
    registry.addPath("IODeviceTree:/cpus", [children]() -> std::optional<RegistryEntry> {
        auto cpus = named("IOPlatformDevice", "cpus");
        for (auto& [id, type] : children) {
            auto c = named("IOPlatformDevice", "cpu");
            if (id.v.index() != 0) c.properties.emplace("cpu-id", id);
            if (type.v.index() != 0) c.properties.emplace("cluster-type", type);
            cpus.children.push_back(c);
        }
        return cpus;
    });
}

// cpuId gives a four-byte little-endian id with only the low 16 bits set; type gives the one-byte
// cluster letter.
RegistryValue cpuId(std::uint32_t n) { return RegistryValue(Bytes{std::uint8_t(n), std::uint8_t(n >> 8), 0, 0}); }
RegistryValue type(char c) { return RegistryValue(Bytes{std::uint8_t(c)}); }

// The sink is shared with the Log so a test can inspect the records written during detection.
struct LogFixture {
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
};

}  // namespace

TEST(PMGRReader, ClusterKeysPickTheTwoHighestTiers) {
    RegistryDict props;
    props.emplace("acc-clusters",
                  RegistryValue(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 5, 2, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 7}));
    // Of the three eight-byte records, those beginning 5 and 3 name the performance and efficiency
    // keys, and the one beginning 1 is passed over. The lone trailing byte is not a record.
    auto keys = PMGRReader::clusterKeys(props);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->pKey, "voltage-states5-sram");
    EXPECT_EQ(keys->eKey, "voltage-states3-sram");

    // A single record, a value that is not bytes, and a missing property all give no keys.
    RegistryDict single;
    single.emplace("acc-clusters", RegistryValue(Bytes{4, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(PMGRReader::clusterKeys(single));
    RegistryDict wrongType;
    wrongType.emplace("acc-clusters", RegistryValue("text"));
    EXPECT_FALSE(PMGRReader::clusterKeys(wrongType));
    EXPECT_FALSE(PMGRReader::clusterKeys({}));
}

TEST(PMGRReader, DecodesStepsByMagnitude) {
    RegistryDict props;
    // Values are scaled to MHz by magnitude: 2,064,000,000 becomes 2064 and 600,000 becomes 600,
    // while 3228, 99,999 and 0 stay as they are.
    props.emplace("t", RegistryValue(entries({2'064'000'000u, 600'000u, 3228u, 99'999u, 0u})));
    props.emplace("partial", RegistryValue(entries({1000u, 2000u}, 4)));  // 20 bytes: two steps
    props.emplace("short", RegistryValue(Bytes{1, 2, 3}));
    props.emplace("text", RegistryValue("x"));
    EXPECT_EQ(PMGRReader::decodeSteps("t", props), (std::vector<double>{2064, 600, 3228, 99'999, 0}));
    EXPECT_EQ(PMGRReader::decodeSteps("partial", props), (std::vector<double>{1000, 2000}));
    // Fewer than eight bytes, a text value, or a missing key give an empty table rather than an
    // error.
    EXPECT_TRUE(PMGRReader::decodeSteps("short", props).empty());
    EXPECT_TRUE(PMGRReader::decodeSteps("text", props).empty());
    EXPECT_TRUE(PMGRReader::decodeSteps("missing", props).empty());
}

TEST(PMGRReader, DetectFrequencyTables) {
    {  // a single cluster record falls back to the fixed table numbers
        LogFixture f;
        ProviderIORegistry registry;
        RegistryDict props;
        props.emplace("acc-clusters", RegistryValue(Bytes{9, 1, 0, 0, 0, 0, 0, 0}));
        props.emplace("voltage-states1-sram", RegistryValue(entries({600'000'000u, 1'000'000'000u})));
        props.emplace("voltage-states5-sram", RegistryValue(entries({800'000u, 3'000'000u})));
        props.emplace("voltage-states9-sram", RegistryValue(entries({1u})));
        addPmgr(registry, props);
        // With a single record, voltage-states1-sram becomes the efficiency table and
        // voltage-states5-sram the performance one, each scaled to MHz. The voltage-states9 table
        // plays no part in the result.
        auto t = PMGRReader::detectFrequencyTables(registry, f.log);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->eCoreStepsMHz, (std::vector<double>{600, 1000}));
        EXPECT_EQ(t->pCoreStepsMHz, (std::vector<double>{800, 3000}));
    }
    {  // no pmgr entry: nothing, silently
        LogFixture f;
        ProviderIORegistry registry;
        EXPECT_FALSE(PMGRReader::detectFrequencyTables(registry, f.log));
        EXPECT_TRUE(f.sink->records().empty());
    }
    {  // pmgr without either table: nothing, one default-level line
        LogFixture f;
        ProviderIORegistry registry;
        addPmgr(registry, {});
        EXPECT_FALSE(PMGRReader::detectFrequencyTables(registry, f.log));
        auto records = f.sink->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "pmgr present but no DVFS tables were decoded");
        EXPECT_EQ(records[0].category, "PMGRReader");
        // Unlike the absent pmgr above, a pmgr that yields no tables is logged once at notice
        // level under the PMGRReader category.
        EXPECT_EQ(records[0].level, LogLevel::notice);
    }
}

TEST(CoreLayout, DetectsTwoLevelsWithTablesAndClusterMap) {
    LogFixture f;
    TableSysctlProvider sysctl({{"hw.nperflevels", SysctlValue::int32(2)},
                                {"hw.perflevel0.logicalcpu", SysctlValue::int32(2)},
                                {"hw.perflevel1.logicalcpu", SysctlValue::int32(2)},
                                {"hw.perflevel0.cpufrequency_max", SysctlValue::int64(9'000'000'000)},
                                {"hw.perflevel1.cpufrequency_max", SysctlValue::int64(2'000'000'000)}});
    ProviderIORegistry registry;
    RegistryDict props;
    props.emplace("acc-clusters", RegistryValue(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0}));
    props.emplace("voltage-states5-sram", RegistryValue(entries({1'000'000u, 3'200'000u})));
    addPmgr(registry, props);
    // CPU numbers 0, 1, 3 (2 missing); a bad id, a bad type and an unknown type are skipped;
    // a later child with the same number replaces the earlier one.
    addCpus(registry, {{cpuId(0), type('E')},
                       {cpuId(1), type('P')},
                       {cpuId(3), type('E')},
                       {RegistryValue(Bytes{9, 0}), type('E')},
                       {cpuId(7), RegistryValue(Bytes{})},
                       {cpuId(8), type('X')},
                       {cpuId(1), type('E')},
                       {RegistryValue(), type('E')}});
    // The counts come from the two sysctl levels, not from the CPU nodes. The performance table
    // comes from voltage-states5-sram; its top step, 3200, replaces the 9000 sysctl maximum. The
    // efficiency maximum has no table and stays at the sysctl 2000.
    auto l = CoreLayout::detect(sysctl, registry, f.log);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->pCoreCount, 2);
    EXPECT_EQ(l->eCoreCount, 2);
    EXPECT_EQ(l->pCoreFrequencyStepsMHz, (std::vector<double>{1000, 3200}));
    EXPECT_TRUE(l->eCoreFrequencyStepsMHz.empty());
    EXPECT_EQ(l->pCoreMaxMHz, 3200.0);  // the table wins over sysctl
    EXPECT_EQ(l->eCoreMaxMHz, 2000.0);  // no E table: sysctl
    using enum ClusterType;
    // The map is indexed by CPU number. CPU 0 is E; CPU 1 is E because the later child replaced
    // its P; the missing 2 is filled as performance; CPU 3 is E. The skipped ids 7 and 8 do not
    // lengthen the map.
    EXPECT_EQ(l->clusterMap, (std::vector<ClusterType>{efficiency, efficiency, performance, efficiency}));
}

TEST(CoreLayout, OneLevelHasNoEfficiencyCluster) {
    LogFixture f;
    TableSysctlProvider sysctl({{"hw.nperflevels", SysctlValue::int32(1)},
                                {"hw.perflevel0.logicalcpu", SysctlValue::int32(8)},
                                {"hw.perflevel1.logicalcpu", SysctlValue::int32(4)},
                                {"hw.cpufrequency_max", SysctlValue::int64(3'600'000'000)}});
    ProviderIORegistry registry;
    // With one level, perflevel1 is ignored even though it is set, so the efficiency count is 0.
    // With an empty registry the map stays empty.
    auto l = CoreLayout::detect(sysctl, registry, f.log);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->pCoreCount, 8);
    EXPECT_EQ(l->eCoreCount, 0);
    EXPECT_EQ(l->pCoreMaxMHz, 3600.0);  // perflevel0 has no maximum: the machine's
    EXPECT_FALSE(l->eCoreMaxMHz);
    EXPECT_TRUE(l->clusterMap.empty());
}

TEST(CoreLayout, WithoutLevelsAllCPUsArePerformanceCPUs) {
    struct Case {
        const char* what;
        std::map<std::string, SysctlValue, std::less<>> table;
        std::optional<int> count;
        std::optional<double> maxMHz;
    };
    // Without usable levels, the count falls back to hw.logicalcpu and the maximum to
    // hw.cpufrequency_max. With no count, or a count of zero, detection fails.
    const Case cases[] = {
        {"no levels",
         {{"hw.logicalcpu", SysctlValue::int32(4)}, {"hw.cpufrequency_max", SysctlValue::int64(2'500'000'000)}},
         4,
         2500},
        {"level 0 unreadable",
         {{"hw.nperflevels", SysctlValue::int32(2)}, {"hw.logicalcpu", SysctlValue::int32(4)}},
         4,
         std::nullopt},
        {"level 0 empty",
         {{"hw.nperflevels", SysctlValue::int32(2)},
          {"hw.perflevel0.logicalcpu", SysctlValue::int32(0)},
          {"hw.logicalcpu", SysctlValue::int32(6)}},
         6,
         std::nullopt},
        {"nothing at all", {}, std::nullopt, std::nullopt},
        {"zero CPUs", {{"hw.logicalcpu", SysctlValue::int32(0)}}, std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        LogFixture f;
        TableSysctlProvider sysctl(c.table);
        ProviderIORegistry registry;
        // The empty clusterMap checked below shows that this E node was never read.
        addCpus(registry, {{cpuId(0), type('E')}});  // not consulted without levels
        auto l = CoreLayout::detect(sysctl, registry, f.log);
        // A layout comes back exactly when a count is expected, so the remaining checks run only
        // for those cases.
        ASSERT_EQ(l.has_value(), c.count.has_value()) << c.what;
        if (!l) continue;
        EXPECT_EQ(l->pCoreCount, *c.count) << c.what;
        EXPECT_EQ(l->eCoreCount, 0) << c.what;
        EXPECT_EQ(l->pCoreMaxMHz, c.maxMHz) << c.what;
        EXPECT_TRUE(l->clusterMap.empty()) << c.what;
        EXPECT_TRUE(l->pCoreFrequencyStepsMHz.empty()) << c.what;
    }
}
