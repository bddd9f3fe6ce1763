/*
 * Gathers the machine's static description once. The constructor either publishes a fixed
 * placeholder on a test host, or runs detect and logs its summary. detect queries sysctl names,
 * registry entries and the SMC through separate static helpers and fills one SystemInfo. Each
 * helper returns its own small Detected struct, optional or zero, leaving a missing fact empty
 * instead of failing, and no step of detect returns early.
 */
#include "Services/Devices/SystemInfoService.h"

#include <limits>

#include "Services/CPU/PMGRReader.h"
#include "Services/Readers/SysctlReader.h"
#include "platform/Platform.h"
#include "platform/SMCFanKeys.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {

namespace {

constexpr std::string_view kSMCServiceName = "AppleSMC";
// Caps the key-probing loop in detectFanCount when FNum is unreadable, so a source that answers
// every fan key cannot make the count run on.
constexpr int kMaxCountedFans = 10;
// hw.cputype of an x86-64 processor (CPU_TYPE_X86 | CPU_ARCH_ABI64).
constexpr std::int32_t kCPUTypeX86_64 = 0x01000007;

// ASCII bytes with NULs trimmed at both ends; nothing for other bytes or an empty result.
std::optional<std::string> asciiTrimmed(const RegistryValue* v) {
    // A value with no raw data behind it, such as text or a number, gives nothing.
    if (!v || !v->data()) return std::nullopt;
    const auto& bytes = *v->data();
    // One byte above 0x7F rejects the whole value, not just that byte.
    for (auto b : bytes)
        if (b > 0x7F) return std::nullopt;
    // Interior NULs are kept and only the ends are stripped, so "\0M2\0\0" gives "M2".
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::optional<int> intProperty(const RegistryDict& d, std::string_view key) {
    const RegistryValue* v = lookup(d, key);
    // Text or data values give nothing before integer() is even tried.
    if (!v || !(std::holds_alternative<std::int64_t>(v->v) || std::holds_alternative<double>(v->v)))
        return std::nullopt;
    auto i = v->integer();
    // Out-of-range values give nothing instead of a truncated int; 3'000'000'000 is rejected.
    if (!i || *i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) return std::nullopt;
    return int(*i);
}

std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// smc may be null here, which later yields a fan count of 0.
SystemInfoService::SystemInfoService(Runtime& rt, Platform& platform)
    : SystemInfoService(Sources{*platform.sysctl, *platform.registry, platform.smc.get(), rt.log, platform.isTestHost,
                                platform.isSimulated}) {}

SystemInfoService::SystemInfoService(const Sources& sources) {
    Logger log = sources.log.category("SystemInfo");
    // A test host probes nothing and logs no summary, so tests see the same placeholder on any
    // machine.
    if (sources.isTestHost) {
        info.set(placeholder(sources.isMac));
        log.notice("SystemInfoService: test environment, using placeholder");
        return;
    }
    info.set(detect(sources));
    log.info("{}", summary(info.value()));
}

std::string SystemInfoService::summary(const SystemInfo& i) {
    // RAM is whole GiB by a 30-bit shift: 17'179'869'184 bytes prints 16, and anything under 1 GiB
    // prints 0.
    return fmt::format("SystemInfo: chip={} arch={} cores={}P+{}E ram={}GB gpu={} battery={} fans={} model={}",
                       i.chipName, rawValue(i.architecture), i.pCoreCount, i.eCoreCount, i.totalRAMBytes >> 30,
                       i.gpuName.value_or("—"), i.hasBattery, i.fanCount, i.modelIdentifier);
}

SystemInfo SystemInfoService::placeholder(bool isMac) {
    SystemInfo p;
    if (isMac) {
        p.chipName = "Apple Silicon";
        p.architecture = SystemInfo::Architecture::appleSilicon;
        p.modelFamily = "Mac";
    } else {
        p.chipName = "Unknown CPU";
        p.architecture = SystemInfo::Architecture::unknown;
        p.modelFamily = SystemInfo::kUnknown;
    }
    p.modelIdentifier = SystemInfo::kUnknown;
    return p;
}

// Both names are read up front. On a Mac, any readable cputype means Intel once arm64 is not 1.
// Elsewhere only the exact x86-64 type counts, so another cputype gives unknown.
SystemInfo::Architecture SystemInfoService::detectArchitecture(const SysctlProvider& sysctl, bool isMac) {
    auto arm64 = SysctlReader::int32(sysctl, "hw.optional.arm64");
    auto cputype = SysctlReader::int32(sysctl, "hw.cputype");
    if (isMac) {
        if (arm64 && *arm64 == 1) return SystemInfo::Architecture::appleSilicon;
        if (cputype) return SystemInfo::Architecture::intel;
        return SystemInfo::Architecture::unknown;
    }
    if (arm64 && *arm64 == 1) return SystemInfo::Architecture::arm64;
    if (cputype && *cputype == kCPUTypeX86_64) return SystemInfo::Architecture::x86_64;
    return SystemInfo::Architecture::unknown;
}

SystemInfoService::DetectedLayout SystemInfoService::detectCoreLayout(const SysctlProvider& sysctl) {
    DetectedLayout l;
    auto n = SysctlReader::int32(sysctl, "hw.nperflevels");
    // With levels, level 0 is counted as P cores and level 1 as E cores: 2 levels with 8 and 4
    // CPUs give 8P+4E. One level gives no E cores. A missing or zero level count puts every
    // logical CPU under P. Any unreadable count becomes 0.
    if (n && *n >= 1) {
        l.pCount = SysctlReader::int32(sysctl, "hw.perflevel0.logicalcpu").value_or(0);
        l.eCount = *n != 1 ? SysctlReader::int32(sysctl, "hw.perflevel1.logicalcpu").value_or(0) : 0;
    } else {
        l.pCount = SysctlReader::int32(sysctl, "hw.logicalcpu").value_or(0);
        l.eCount = 0;
    }
    return l;
}

std::optional<double> SystemInfoService::sysctlMaxMHz(const SysctlProvider& sysctl, int perflevel) {
    auto v = SysctlReader::int64(sysctl, fmt::format("hw.perflevel{}.cpufrequency_max", perflevel));
    // Hz to MHz, so 3'228'000'000 gives 3228.0. Zero or negative counts as unreadable.
    if (v && *v >= 1) return double(*v) / 1'000'000.0;
    // Only the P level falls back to the machine-wide maximum; an E level without its own value
    // gives nothing.
    if (perflevel == 0) {
        auto all = SysctlReader::int64(sysctl, "hw.cpufrequency_max");
        if (all && *all >= 1) return double(*all) / 1'000'000.0;
    }
    return std::nullopt;
}

SystemInfoService::DetectedRAM SystemInfoService::detectRAMInfo(const IORegistry& registry) {
    DetectedRAM r;
    auto entry = registry.entry("IODeviceTree:/memory");
    if (!entry) return r;
    r.type = asciiTrimmed(entry->property("dram-type"));
    // Fewer than four bytes leaves the speed unknown; bytes past the fourth are ignored.
    if (const RegistryValue* s = entry->property("dram-speed"); s && s->data() && s->data()->size() >= 4) {
        const auto& b = *s->data();
        // Little-endian 32-bit value; integer division by a million truncates, so a stored
        // 4'266'000'000 gives 4266.
        std::uint32_t v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                          (std::uint32_t(b[3]) << 24);
        r.speedMTps = int(v / 1'000'000u);
    }
    return r;
}

SystemInfoService::DetectedGPU SystemInfoService::detectGPU(const IORegistry& registry) {
    DetectedGPU g;
    // The first accelerator with PerformanceStatistics wins. If none has it, the GPU is reported
    // absent with no name or core count.
    for (const auto& entry : registry.matching("IOAccelerator")) {
        if (!entry.property("PerformanceStatistics")) continue;
        g.present = true;
        g.name = asciiTrimmed(entry.property("model"));
        // IOClass text is used only when model is missing, empty or not ASCII data.
        if (!g.name) {
            if (const RegistryValue* c = entry.property("IOClass"); c && c->text() && !c->text()->empty())
                g.name = *c->text();
        }
        g.coreCount = intProperty(entry.properties, "gpu-core-count");
        return g;
    }
    return g;
}

SystemInfoService::DetectedBattery SystemInfoService::detectBattery(const IORegistry& registry) {
    DetectedBattery b;
    auto entries = registry.matching("AppleSmartBattery");
    // Only the first matching battery is read, and it counts as present even when both numbers are
    // unreadable.
    if (entries.empty()) return b;
    b.present = true;
    b.designCapacityMAh = intProperty(entries.front().properties, "DesignCapacity");
    b.cycleCount = intProperty(entries.front().properties, "CycleCount");
    return b;
}

std::optional<std::vector<std::uint8_t>> SystemInfoService::readSMCBytes(SMCService& smc, std::string_view service,
                                                                         std::string_view key) {
    auto connection = smc.open(service);
    if (!connection) return std::nullopt;
    if (key.size() != 4) return std::nullopt;    // the connection closes as it goes out of scope
    SMCKeyAccess access(std::move(connection));  // no key-information cache: one read
    auto value = access.readValue(key);
    // A missing key or failed read gives nothing, which detectFanCount treats as no fan there.
    if (!value) return std::nullopt;
    return std::move(value->data);
}

int SystemInfoService::detectFanCount(SMCService* smc) {
    if (!smc) return 0;
    bool found = false;
    // The SMC is used only if a service with exactly this name is listed; otherwise 0 fans.
    for (const auto& name : smc->serviceNames()) found = found || name == kSMCServiceName;
    if (!found) return 0;
    // FNum's first byte is the count. An empty or unreadable FNum falls back to probing each fan's
    // key, and each probe opens its own connection.
    if (auto fnum = readSMCBytes(*smc, kSMCServiceName, "FNum"); fnum && !fnum->empty()) return (*fnum)[0];
    int count = 0;
    while (count < kMaxCountedFans && readSMCBytes(*smc, kSMCServiceName, smcfan::keyOrNone(count, "Ac"))) ++count;
    return count;
}

std::optional<std::string> SystemInfoService::detectMarketingName(const IORegistry& registry) {
    auto entry = registry.entry("IODeviceTree:/product");
    if (!entry) return std::nullopt;
    auto name = asciiTrimmed(entry->property("product-name"));
    if (!name) return std::nullopt;
    // A name of only spaces gives nothing here, so detect falls back to modelFamily.
    auto trimmed = trimSpacesAndTabs(*name);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string SystemInfoService::modelFamily(std::string_view id, std::string_view otherwise) {
    // Order matters: MacBookAir and MacBookPro must come before MacBook, or starts_with would
    // match MacBook first. With this order "MacBookPro18,3" gives "MacBook Pro".
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"MacBookAir", "MacBook Air"}, {"MacBookPro", "MacBook Pro"}, {"MacBook", "MacBook"},
        {"Macmini", "Mac mini"},       {"MacStudio", "Mac Studio"},   {"iMac", "iMac"},
        {"MacPro", "Mac Pro"},
    };
    for (const auto& [prefix, family] : table)
        if (id.starts_with(prefix)) return std::string(family);
    return std::string(otherwise);
}

SystemInfo SystemInfoService::detect(const Sources& s) {
    SystemInfo i;
    // Core layout and frequency tables first; the tables serve both cluster clocks.
    DetectedLayout layout = detectCoreLayout(s.sysctl);
    auto tables = PMGRReader::detectFrequencyTables(s.registry, s.log);

    i.chipName = SysctlReader::string(s.sysctl, "machdep.cpu.brand_string").value_or("Unknown CPU");
    i.architecture = detectArchitecture(s.sysctl, s.isMac);
    i.pCoreCount = layout.pCount;
    i.eCoreCount = layout.eCount;
    i.totalCores = layout.pCount + layout.eCount;
    // A cluster's max clock is set only when it has cores. It takes the last table step, and falls
    // back to sysctl when there is no table or no step for that cluster.
    if (layout.pCount >= 1) {
        if (tables && !tables->pCoreStepsMHz.empty())
            i.pClusterMaxMHz = tables->pCoreStepsMHz.back();
        else
            i.pClusterMaxMHz = sysctlMaxMHz(s.sysctl, 0);
    }
    if (layout.eCount >= 1) {
        if (tables && !tables->eCoreStepsMHz.empty())
            i.eClusterMaxMHz = tables->eCoreStepsMHz.back();
        else
            i.eClusterMaxMHz = sysctlMaxMHz(s.sysctl, 1);
    }
    // A missing hw.memsize leaves 0 bytes, which summary prints as 0GB.
    i.totalRAMBytes = SysctlReader::uint64(s.sysctl, "hw.memsize").value_or(0);
    auto ram = detectRAMInfo(s.registry);
    i.ramType = ram.type;
    i.ramSpeedMTps = ram.speedMTps;
    auto gpu = detectGPU(s.registry);
    i.hasGPU = gpu.present;
    i.gpuName = gpu.name;
    i.gpuCoreCount = gpu.coreCount;
    auto battery = detectBattery(s.registry);
    i.hasBattery = battery.present;
    i.batteryDesignCapacityMAh = battery.designCapacityMAh;
    i.batteryCycleCount = battery.cycleCount;
    i.fanCount = detectFanCount(s.smc);
    i.modelIdentifier = SysctlReader::string(s.sysctl, "hw.model").value_or(std::string(SystemInfo::kUnknown));
    // A registry product name wins over the family derived from hw.model.
    if (auto marketing = detectMarketingName(s.registry)) {
        i.modelFamily = *marketing;
    } else {
        i.modelFamily = modelFamily(i.modelIdentifier, s.isMac ? "Mac" : SystemInfo::kUnknown);
    }
    return i;
}

}  // namespace vtl
