/*
 * Supplies the sysctl names and values that the simulated Mac answers with, built from the core
 * counts and memory size in its header. The map's transparent comparator lets lookups use string
 * views without building a std::string.
 */
#include "platform/sim/SimulatedMac.h"

namespace vtl::sim {

// The three swap sizes are 2 GiB, 1.5 GiB and 512 MiB, and hw.logicalcpu stays 6 + 4 = 10, the sum
// of the two per-level counts.
std::map<std::string, SysctlValue, std::less<>> sysctlTable() {
    // Level 0 is the performance cluster, as on the Mac.
    return {
        {"hw.memsize", SysctlValue::int64(std::int64_t(kMemoryBytes))},
        {"hw.nperflevels", SysctlValue::int32(2)},
        {"hw.perflevel0.logicalcpu", SysctlValue::int32(kPerformanceCores)},
        {"hw.perflevel1.logicalcpu", SysctlValue::int32(kEfficiencyCores)},
        {"hw.perflevel0.cpufrequency_max", SysctlValue::int64(3'504'000'000)},
        {"hw.perflevel1.cpufrequency_max", SysctlValue::int64(2'424'000'000)},
        {"hw.logicalcpu", SysctlValue::int32(kPerformanceCores + kEfficiencyCores)},
        {"hw.cpufrequency_max", SysctlValue::int64(3'504'000'000)},
        {"machdep.cpu.brand_string", SysctlValue::text("Simulated M2 Pro")},
        {"hw.model", SysctlValue::text("Mac14,12")},
        {"kern.osversion", SysctlValue::text("23F79")},
        {"hw.optional.arm64", SysctlValue::int32(1)},
        {"hw.cputype", SysctlValue::int32(0x0100000C)},
        {"vm.swapusage",
         SysctlValue::bytes(encodeSwapUsage(2ull << 30, (2ull << 30) - (512ull << 20), 512ull << 20, 16384, true))},
    };
}

}  // namespace vtl::sim
