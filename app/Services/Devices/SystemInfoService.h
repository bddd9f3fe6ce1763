#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/SystemInfo.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/SMCService.h"
#include "platform/SysctlProvider.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
struct Runtime;

// The static facts of the machine, collected once at construction and logged in one line.
class SystemInfoService {
  public:
    struct Sources {
        const SysctlProvider& sysctl;
        const IORegistry& registry;
        SMCService* smc = nullptr;  // absent: no fan count
        Log& log;
        bool isTestHost = false;
        // The Mac's own names (architectures, families, the placeholder) apply; any other
        // machine reports its instruction set and its own family.
        bool isMac = false;
    };

    struct DetectedLayout {
        int pCount = 0;
        int eCount = 0;
    };
    struct DetectedRAM {
        std::optional<std::string> type;
        std::optional<int> speedMTps;
    };
    struct DetectedGPU {
        bool present = false;
        std::optional<std::string> name;
        std::optional<int> coreCount;
    };
    struct DetectedBattery {
        bool present = false;
        std::optional<int> designCapacityMAh;
        std::optional<int> cycleCount;
    };

    SystemInfoService(Runtime& rt, Platform& platform);
    explicit SystemInfoService(const Sources& sources);

    Published<SystemInfo> info;

    static SystemInfo detect(const Sources& sources);
    static SystemInfo placeholder(bool isMac);
    static DetectedLayout detectCoreLayout(const SysctlProvider& sysctl);
    static std::optional<double> sysctlMaxMHz(const SysctlProvider& sysctl, int perflevel);
    static DetectedRAM detectRAMInfo(const IORegistry& registry);
    static DetectedGPU detectGPU(const IORegistry& registry);
    static DetectedBattery detectBattery(const IORegistry& registry);
    static int detectFanCount(SMCService* smc);
    static std::optional<std::vector<std::uint8_t>> readSMCBytes(SMCService& smc, std::string_view service,
                                                                 std::string_view key);
    static std::optional<std::string> detectMarketingName(const IORegistry& registry);
    // The family of a Mac model identifier; an identifier of another maker gives `otherwise`.
    static std::string modelFamily(std::string_view modelIdentifier, std::string_view otherwise = "Mac");
    static SystemInfo::Architecture detectArchitecture(const SysctlProvider& sysctl, bool isMac);
    // The summary line written once at start.
    static std::string summary(const SystemInfo& info);
};

}  // namespace vtl
