#pragma once
// The temperature reader over the SMC: discovers the CPU temperature keys once, reads them
// each tick, leaves out the hot-spot denylist (learned over the first minute of readings and
// stored per chip, model and OS build) and reduces the rest to the hottest plausible value.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Models/TemperatureReading.h"
#include "platform/IORegistry.h"
#include "platform/Log.h"
#include "platform/SMCService.h"
#include "platform/SysctlProvider.h"
#include "platform/UserDefaults.h"
#include "platform/async/Clock.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {

class SMCBridge {
  public:
    using KeyInfo = SMCKeyAccess::KeyInfo;
    static constexpr std::uint32_t floatType = SMCKeyAccess::keyCode("flt ");
    static constexpr double kCalibrationSeconds = 60.0;

    struct Environment {
        const SysctlProvider& sysctl;
        const IORegistry& registry;
        UserDefaults& defaults;
        const Clock& clock;
        Log& log;
    };

    // Opens the SMC and discovers its sensors; null when the SMC cannot be opened.
    static std::unique_ptr<SMCBridge> make(SMCService& service, Environment env);

    std::optional<TemperatureReading> readTemperatureReading();
    // "B0AT" as a float in (0, 80) °C.
    std::optional<double> readBatteryTemperature();

    struct SensorKeys {
        std::vector<std::string> cpu;
        std::vector<std::string> gpu;  // never filled by discovery
    };
    // Walks every key by index through a holder that borrows `connection`; `cache` gains the
    // information of every key asked about.
    static SensorKeys discoverSensorKeys(SMCConnection& connection, SMCKeyAccess::KeyInfoCache& cache);
    // A sysctl text, "unknown" when it cannot be read or is empty.
    static std::string detectChipFamily(const SysctlProvider& sysctl,
                                        std::string_view name = "machdep.cpu.brand_string");
    static std::set<std::string> hardcodedHotSpotDenylist(std::string_view chip);

    // Records each plausible reading's peak; after 60 s (wall clock) from the first, marks the
    // hot spots, stores the whole denylist and ends calibration.
    void updateCalibration(const std::vector<std::pair<std::string, double>>& readings);

    const std::vector<std::string>& cpuKeys() const { return cpuKeys_; }
    const std::vector<std::string>& gpuKeys() const { return gpuKeys_; }
    const std::set<std::string>& denylist() const { return denylist_; }
    bool calibrationDone() const { return calibrationDone_; }
    bool ownsConnection() const { return access_.ownsConnection(); }
    const std::string& chip() const { return chip_; }
    const std::string& model() const { return model_; }
    const std::string& osBuild() const { return osBuild_; }

    SMCBridge(std::unique_ptr<SMCConnection> connection, Environment env);

  private:
    SMCKeyAccess access_;
    const IORegistry& registry_;
    UserDefaults& defaults_;
    const Clock& clock_;
    Logger log_;
    std::vector<std::string> cpuKeys_;
    std::vector<std::string> gpuKeys_;
    std::map<std::string, double> calibrationPeaks_;
    // On the continuous clock: a wall clock set back or forward neither stretches nor cuts the
    // calibration.
    std::optional<TimePoint> calibrationStart_;
    std::set<std::string> denylist_;
    bool calibrationDone_ = false;
    std::string chip_, model_, osBuild_;
};

}  // namespace vtl
