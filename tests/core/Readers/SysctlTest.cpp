/*
 * Tests that sysctl-style names are answered with the right type and value. SysctlReader's typed
 * reads are checked over a TableSysctlProvider that holds the values in memory. MachTime's tick
 * conversion is checked against a table of cases. LinuxSysctlProvider is checked against fixture
 * sysroots, an empty root and the running machine, and the simulated chip's table is checked the
 * same way. The last test builds a scratch sysroot per case and checks which firmware fields
 * `hw.model` is built from.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Services/Readers/MachTime.h"
#include "Services/Readers/SysctlReader.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/sim/SimulatedMac.h"

using namespace vtl;

namespace {
// Fixture sysroots lie under the folder named by VTL_FIXTURES, so each LinuxSysctlProvider here
// reads that tree rather than the live /sys and /proc.
std::string fixture(const char* name) { return std::string(VTL_FIXTURES) + "/" + name; }
}  // namespace

// Each read checks the stored kind and width and answers nullopt rather than converting. An 8-byte
// value is refused by int32, text is refused by the integer reads, and an integer is refused by
// string.
TEST(SysctlReader, IntegerWidthsFollowTheKernelRule) {
    TableSysctlProvider t;
    t.set("four", SysctlValue::int32(-5));
    t.set("eight", SysctlValue::int64(std::int64_t(1) << 40));
    t.set("text", SysctlValue::text("hello"));
    EXPECT_EQ(SysctlReader::int32(t, "four"), -5);
    // A narrower value fills only the low-order bytes of the zeroed output.
    EXPECT_EQ(SysctlReader::int64(t, "four"), std::int64_t(0xFFFFFFFBu));
    EXPECT_EQ(SysctlReader::int32(t, "eight"), std::nullopt);  // does not fit
    EXPECT_EQ(SysctlReader::uint64(t, "eight"), std::uint64_t(1) << 40);
    EXPECT_EQ(SysctlReader::int32(t, "missing"), std::nullopt);
    EXPECT_EQ(SysctlReader::int32(t, "text"), std::nullopt);
    EXPECT_EQ(SysctlReader::string(t, "text"), "hello");
    EXPECT_EQ(SysctlReader::string(t, "four"), std::nullopt);
}

TEST(SysctlReader, StringStopsAtFirstNul) {
    TableSysctlProvider t;
    // The length argument of 10 keeps the embedded NUL and the bytes after it, which the reader
    // must cut off.
    t.set("s", SysctlValue::text(std::string("brand\0junk", 10)));
    EXPECT_EQ(SysctlReader::string(t, "s"), "brand");
}

TEST(MachTime, ConversionTable) {
    struct Case {
        MachTime::Timebase tb;
        std::uint64_t ticks, ns;
    } cases[] = {
        {{125, 3}, 24, 1000},
        {{125, 3}, 1, 41},
        {{125, 3}, 0, 0},
        {{1, 1}, 12345, 12345},
        {{0, 0}, 777, 777},
        {{5, 0}, 9, 9},
        // q * numer first keeps precision for large counts.
        {{125, 3}, 3'000'000'000'000ull, 125'000'000'000'000ull},
    };
    // Each case expects ticks times numer over denom, truncated: 24·125/3 = 1000 and 1·125/3 = 41.
    // A zero denominator leaves the ticks unchanged, as the {0,0} and {5,0} rows show.
    for (auto& c : cases) EXPECT_EQ(MachTime::convert(c.ticks, c.tb), c.ns) << c.ticks;
    EXPECT_EQ(MachTime::nanoseconds(42), 42u);
}

// The expectations put level 0 at the faster cores (4.7 GHz against 3.4 GHz), and
// hw.cpufrequency_max equals level 0's value. Memory and swap come out as kibibyte counts times
// 1024. Used swap is total minus free: (8388604 − 8000000) KiB.
TEST(LinuxSysctl, IntelHybridHasTwoLevels) {
    LinuxSysctlProvider p(fixture("sysroot-intel-hybrid"));
    EXPECT_EQ(SysctlReader::int32(p, "hw.nperflevels"), 2);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel0.logicalcpu"), 8);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel1.logicalcpu"), 8);
    EXPECT_EQ(SysctlReader::int64(p, "hw.perflevel0.cpufrequency_max"), 4'700'000'000);
    EXPECT_EQ(SysctlReader::int64(p, "hw.perflevel1.cpufrequency_max"), 3'400'000'000);
    EXPECT_EQ(SysctlReader::int64(p, "hw.cpufrequency_max"), 4'700'000'000);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel2.logicalcpu"), std::nullopt);
    EXPECT_EQ(SysctlReader::int32(p, "hw.logicalcpu"), 16);
    EXPECT_EQ(SysctlReader::uint64(p, "hw.memsize"), 32549120ull * 1024);
    EXPECT_EQ(SysctlReader::string(p, "machdep.cpu.brand_string"), "12th Gen Intel(R) Core(TM) i7-1260P");
    EXPECT_EQ(SysctlReader::string(p, "hw.model"), "Laptop 13 (12th Gen)");
    EXPECT_EQ(SysctlReader::string(p, "kern.osversion"), "6.5.0-35-generic");
    EXPECT_EQ(SysctlReader::int32(p, "hw.optional.arm64"), 0);
    EXPECT_EQ(SysctlReader::int32(p, "hw.cputype"), 0x01000007);
    auto swap = SysctlReader::swapUsage(p);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, 8388604ull * 1024);
    EXPECT_EQ(swap->used, (8388604ull - 8000000ull) * 1024);
}

// The expected counts are four cores in each level, so the middle cores are counted in level 0.
// With no brand string in the fixture, the read answers nullopt.
TEST(LinuxSysctl, ArmCapacityGroupsPutMiddleCoresWithTheBigOnes) {
    LinuxSysctlProvider p(fixture("sysroot-arm-biglittle"));
    EXPECT_EQ(SysctlReader::int32(p, "hw.nperflevels"), 2);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel0.logicalcpu"), 4);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel1.logicalcpu"), 4);
    EXPECT_EQ(SysctlReader::int64(p, "hw.perflevel0.cpufrequency_max"), 2'900'000'000);
    EXPECT_EQ(SysctlReader::int64(p, "hw.perflevel1.cpufrequency_max"), 1'800'000'000);
    EXPECT_EQ(SysctlReader::string(p, "hw.model"), "Single Board Computer 5");
    EXPECT_EQ(SysctlReader::string(p, "machdep.cpu.brand_string"), std::nullopt);
    EXPECT_EQ(SysctlReader::int32(p, "hw.optional.arm64"), 1);
    EXPECT_EQ(SysctlReader::int32(p, "hw.cputype"), 0x0100000C);
}

// With a single level, perflevel1 does not exist, and both counts give 3 online CPUs rather than
// all the CPUs present.
TEST(LinuxSysctl, UniformCpuAnswersOneLevelOverOnlineCpus) {
    LinuxSysctlProvider p(fixture("sysroot-uniform"));
    EXPECT_EQ(SysctlReader::int32(p, "hw.nperflevels"), 1);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel0.logicalcpu"), 3);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel1.logicalcpu"), std::nullopt);
    EXPECT_EQ(SysctlReader::int32(p, "hw.logicalcpu"), 3);  // one CPU offline
    EXPECT_EQ(SysctlReader::int64(p, "hw.perflevel0.cpufrequency_max"), 3'600'000'000);
}

// A root that does not exist makes every lookup come back empty instead of failing.
TEST(LinuxSysctl, EmptyRootAnswersNothing) {
    LinuxSysctlProvider p(fixture("does-not-exist"));
    for (auto name : {"hw.memsize", "hw.nperflevels", "hw.logicalcpu", "hw.model", "machdep.cpu.brand_string",
                      "vm.swapusage", "hw.cputype"})
        EXPECT_FALSE(p.lookup(name)) << name;
}

// Only bounds are checked on a live machine: the online CPU count matches sysconf, memory is over
// 256 MiB, and there is at least one level.
TEST(LinuxSysctl, AnswersOnThisMachine) {
    LinuxSysctlProvider p("/");
    EXPECT_EQ(SysctlReader::int32(p, "hw.logicalcpu"), int(sysconf(_SC_NPROCESSORS_ONLN)));
    auto mem = SysctlReader::uint64(p, "hw.memsize");
    ASSERT_TRUE(mem);
    EXPECT_GT(*mem, 256ull << 20);
    EXPECT_GE(SysctlReader::int32(p, "hw.nperflevels").value_or(0), 1);
    EXPECT_TRUE(SysctlReader::int32(p, "hw.cputype"));
}

TEST(SimulatedSysctl, DescribesATwoClusterChip) {
    TableSysctlProvider p(sim::sysctlTable());
    EXPECT_EQ(SysctlReader::int32(p, "hw.nperflevels"), 2);
    EXPECT_EQ(SysctlReader::int32(p, "hw.perflevel0.logicalcpu"), sim::kPerformanceCores);
    EXPECT_EQ(SysctlReader::uint64(p, "hw.memsize"), sim::kMemoryBytes);
    // hw.memsize is held as a 64-bit value, so reading it as int32 is refused.
    EXPECT_EQ(SysctlReader::int32(p, "hw.memsize"), std::nullopt);
}

// Placeholder vendor or product names are dropped. Vendor plus product wins when both are real,
// and the product stands alone when only the vendor is a placeholder. Otherwise the board vendor
// and name are used, then the vendor with the family, then the device tree model. When all of
// these are placeholders, the answer is nullopt.
TEST(LinuxSysctl, ModelIsTheVendorAndProductElseTheBoardElseTheFamily) {
    struct Case {
        const char* vendor;
        const char* product;
        const char* deviceTree;
        std::optional<std::string> expected;
        const char* boardVendor = nullptr;
        const char* boardName = nullptr;
        const char* family = nullptr;
    };
    const Case cases[] = {
        {"Contoso Inc.", "Tower 5", nullptr, "Contoso Inc. Tower 5", "Fabrikam", "B650M"},
        {"To Be Filled By O.E.M.", "Tower 5", nullptr, "Tower 5"},
        {"Contoso Inc.", "System Product Name", nullptr, std::nullopt},
        {"Default string", "Default string", "Board 4", "Board 4"},
        {"Contoso Inc.", "To be filled by O.E.M.", nullptr, std::nullopt},
        {nullptr, nullptr, "Single Board Computer 5", "Single Board Computer 5"},
        // A self-built machine: the product fields are the board maker's placeholders.
        {"System manufacturer", "System Product Name", nullptr, "Fabrikam Ltd. PRIME B650M-A", "Fabrikam Ltd.",
         "PRIME B650M-A"},
        {"To Be Filled By O.E.M.", "To Be Filled By O.E.M.", nullptr, "Z790 Steel", "Default string", "Z790 Steel"},
        {"Contoso Inc.", "Default string", nullptr, "Contoso Inc. Tower Series", "Contoso Inc.", "Default string",
         "Tower Series"},
        {"Default string", "Default string", "Board 4", "Board 4", "Default string", "Default string",
         "Default string"},
        // Boards whose firmware kit left its own sample names in every field.
        {"To be filled by O.E.M.", "Default string", nullptr, std::nullopt, "Type2 - Board Vendor Name1",
         "Type2 - Board Product Name1", "Type1ProductConfigId"},
        {"Not Applicable", "0123456789", nullptr, "Fabrikam Ltd. X570 Pro", "Fabrikam Ltd.", "X570 Pro"},
        {"System manufacturer", "System Product Name", nullptr, std::nullopt, "Board Vendor Name1",
         "Board Product Name1", "Not Available"},
    };
    for (const auto& c : cases) {
        monitortest::TempRoot root;
        auto put = [&](const char* rel, const char* text) {
            // A null field leaves its file absent, as on a machine without it. Written fields end
            // with a newline, as sysfs files do.
            if (text) root.write(rel, std::string(text) + "\n");
        };
        put("/sys/class/dmi/id/sys_vendor", c.vendor);
        put("/sys/class/dmi/id/product_name", c.product);
        put("/sys/class/dmi/id/board_vendor", c.boardVendor);
        put("/sys/class/dmi/id/board_name", c.boardName);
        put("/sys/class/dmi/id/product_family", c.family);
        // The device tree model is ended with a NUL instead of a newline, so the reader must stop
        // there.
        if (c.deviceTree) root.write("/proc/device-tree/model", std::string(c.deviceTree) + '\0');
        LinuxSysctlProvider p(root.path);
        EXPECT_EQ(SysctlReader::string(p, "hw.model"), c.expected) << (c.product ? c.product : "-");
    }
}
