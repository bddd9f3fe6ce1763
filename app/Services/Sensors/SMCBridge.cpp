/*
 * Reads CPU temperatures from the SMC. The constructor discovers the readable 4-byte float keys
 * once and builds the starting denylist from a chip preset plus any stored list. Each
 * readTemperatureReading reads the CPU keys and feeds them to updateCalibration until calibration
 * ends. It then drops denylisted keys, reduces the rest with TemperatureOutlierFilter and adds a
 * battery value from the SMC or the registry. calibrationStart_, calibrationPeaks_ and
 * calibrationDone_ are shared by those two methods; calibrationDone_ is only ever set to true,
 * once a list is loaded or stored.
 */
#include "Services/Sensors/SMCBridge.h"

#include <algorithm>
#include <cmath>

#include "Services/Readers/SysctlReader.h"
#include "Services/Sensors/BatteryTemperatureReader.h"
#include "Services/Sensors/HotSpotClassifier.h"
#include "Services/Sensors/PersistentDenylistStore.h"
#include "Services/Sensors/TemperatureOutlierFilter.h"
#include "platform/SMCValueCoding.h"

namespace vtl {

std::unique_ptr<SMCBridge> SMCBridge::make(SMCService& service, Environment env) {
    auto connection = SMCKeyAccess::openConnection(service);
    // A failed open yields null and no bridge is built; the constructor assumes a working
    // connection.
    if (!connection) return nullptr;
    return std::make_unique<SMCBridge>(std::move(connection), env);
}

SMCBridge::SMCBridge(std::unique_ptr<SMCConnection> connection, Environment env)
    : access_(std::move(connection)),
      registry_(env.registry),
      defaults_(env.defaults),
      clock_(env.clock),
      log_(env.log.category("SMCBridge")) {
    // Discovery borrows this bridge's connection and fills its cache.
    auto keys = discoverSensorKeys(access_.connection(), access_.mutableKeyInfoCache());
    cpuKeys_ = std::move(keys.cpu);
    gpuKeys_ = std::move(keys.gpu);

    chip_ = detectChipFamily(env.sysctl);
    model_ = SysctlReader::string(env.sysctl, "hw.model").value_or("unknown");
    // The OS build comes from the same sysctl text reader under another name, so a missing build
    // is also "unknown".
    osBuild_ = detectChipFamily(env.sysctl, "kern.osversion");

    // The preset joins as far as this machine has those sensors.
    const auto preset = hardcodedHotSpotDenylist(chip_);
    // Preset and stored keys count only if discovery found them on this machine, so entries for
    // absent sensors are dropped.
    const std::set<std::string> cpuSet(cpuKeys_.begin(), cpuKeys_.end());
    for (const auto& k : preset)
        if (cpuSet.count(k)) denylist_.insert(k);
    // Counts only the stored keys that are new beyond the preset, and is used only for the log
    // line.
    long restored = 0;
    if (auto stored =
            PersistentDenylistStore::load(defaults_, PersistentDenylistStore::storageKey(chip_, model_, osBuild_))) {
        for (const auto& k : *stored)
            if (cpuSet.count(k) && denylist_.insert(k).second) ++restored;
        // Any stored list, even an empty one, ends calibration for this machine and build.
        calibrationDone_ = true;
    }

    if (cpuKeys_.empty() && gpuKeys_.empty()) {
        log_.notice("SMC bridge opened but no float temperature keys were discovered");
    } else {
        log_.info(
            "SMC bridge ready (chip={}, model={}, build={}, cpu={}, gpu={}, preset={}, restored={}, calibration={})",
            chip_, model_, osBuild_, cpuKeys_.size(), gpuKeys_.size(), preset.size(), restored,
            calibrationDone_ ? "skipped" : "pending");
    }
}

SMCBridge::SensorKeys SMCBridge::discoverSensorKeys(SMCConnection& connection, SMCKeyAccess::KeyInfoCache& cache) {
    SMCKeyAccess temporary(connection, std::move(cache));
    SensorKeys keys;
    for (const auto& name : temporary.enumerateKeys()) {
        auto info = temporary.readKeyInfo(SMCKeyAccess::keyCode(name));
        // Only keys of type "flt " and size 4 whose value can be read now are candidates.
        if (!info || info->dataSize != 4 || info->dataType != floatType) continue;
        if (!temporary.readValue(name)) continue;
        // Four-character names starting "Tp", "Te" or "Tf", and any name starting "TC", are CPU
        // keys; for example, "Tp0A" counts and "Tp0AB" does not.
        const bool coreSensor =
            name.size() == 4 && (name.starts_with("Tp") || name.starts_with("Te") || name.starts_with("Tf"));
        if (!coreSensor && !name.starts_with("TC")) continue;
        keys.cpu.push_back(name);
    }
    // The temporary holder took the cache by move; this hands it back, and without it the bridge's
    // cache would be left empty.
    cache = temporary.takeKeyInfoCache();
    return keys;
}

std::string SMCBridge::detectChipFamily(const SysctlProvider& sysctl, std::string_view name) {
    auto text = SysctlReader::string(sysctl, name);
    if (!text || text->empty()) return "unknown";
    return *text;
}

// Only chip texts containing "Apple M3" without "Pro" or "Max" get the preset; "Apple M3 Pro" and
// "unknown" get an empty set.
std::set<std::string> SMCBridge::hardcodedHotSpotDenylist(std::string_view chip) {
    if (chip.find("Apple M3") == std::string_view::npos || chip.find("Pro") != std::string_view::npos ||
        chip.find("Max") != std::string_view::npos) {
        return {};
    }
    return {"Tp02", "Tp06", "Tp0A", "Tp0E", "Tp0I", "Tp0M", "Tp0Q", "Tp0U", "Tp0Y", "Tp0c", "Tp0g", "Tp0k",
            "Tp0o", "Tp0s", "Tp0w", "Tp10", "Tp14", "Tp18", "Tp1F", "Tp1I", "Tp1L", "Te06", "Te0M"};
}

std::optional<double> SMCBridge::readBatteryTemperature() {
    auto value = access_.readValue("B0AT");
    if (!value) return std::nullopt;
    auto t = SMCValueCoding::decodeSMCFloat(value->data, value->info.dataSize, value->info.dataType);
    // Undecodable values and values outside (0, 80) give nothing, and the caller then falls back
    // to the registry.
    if (!t || !(*t > 0 && *t < 80)) return std::nullopt;
    return t;
}

std::optional<TemperatureReading> SMCBridge::readTemperatureReading() {
    std::vector<std::pair<std::string, double>> kept;
    kept.reserve(cpuKeys_.size());
    for (const auto& key : cpuKeys_) {
        // Before calibration ends, denylisted keys are still read; they are dropped later when
        // values is built.
        if (calibrationDone_ && denylist_.count(key)) continue;
        auto value = access_.readValue(key);
        if (!value) continue;
        auto t = SMCValueCoding::decodeSMCFloat(value->data, value->info.dataSize, value->info.dataType);
        // Only values in the open range (0, 150) are kept.
        if (!t || !(*t > 0 && *t < 150)) continue;
        kept.emplace_back(key, *t);
    }
    // Runs before the filter below, so hot spots found on the final calibration tick are already
    // left out of this tick's values.
    if (!calibrationDone_) updateCalibration(kept);

    std::vector<double> values;
    values.reserve(kept.size());
    for (const auto& [key, t] : kept)
        if (!denylist_.count(key)) values.push_back(t);

    std::optional<double> battery = readBatteryTemperature();
    if (!battery) battery = BatteryTemperatureReader::readFromAppleSmartBattery(registry_);
    std::optional<double> cpuMax = TemperatureOutlierFilter::maxRejectingOutliers(std::move(values));
    // Returns nothing only when both values are missing; a battery-only reading still comes back,
    // with the CPU value absent.
    if (!cpuMax && !battery) return std::nullopt;
    return TemperatureReading{cpuMax, battery, clock_.wallNow()};
}

void SMCBridge::updateCalibration(const std::vector<std::pair<std::string, double>>& readings) {
    // Uses the continuous clock: the first call fixes calibrationStart_, and each later call
    // measures the elapsed time from it.
    const TimePoint now = clock_.continuousNow();
    if (!calibrationStart_) calibrationStart_ = now;
    for (const auto& [key, t] : readings) {
        if (denylist_.count(key)) continue;
        // Each key keeps the highest value seen; for example, readings of 70, then 85, then 80
        // leave 85.
        auto [it, inserted] = calibrationPeaks_.emplace(key, t);
        if (!inserted) it->second = std::max(it->second, t);
    }
    // Until 60 seconds have passed since the first call, only peaks are gathered.
    if (toSeconds(now - *calibrationStart_) < kCalibrationSeconds) return;

    // With fewer than four sensors the classifier returns an empty result: nothing is added, but
    // the list is still saved and calibration still ends.
    const auto result = HotSpotClassifier::classifyWithStats(calibrationPeaks_);
    std::vector<std::pair<std::string, double>> hits;
    // Every classified key came from calibrationPeaks_, so the subscript finds an existing entry.
    for (const auto& key : result.denylist) hits.emplace_back(key, calibrationPeaks_[key]);
    // Orders hottest first for the log; stable_sort keeps the set's ascending key order among
    // equal peaks.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    denylist_.insert(result.denylist.begin(), result.denylist.end());
    // Stores the whole denylist, preset and restored keys included, so a later start with the same
    // chip, model and build loads it and skips calibration.
    PersistentDenylistStore::save(defaults_, PersistentDenylistStore::storageKey(chip_, model_, osBuild_), denylist_);

    if (hits.empty()) {
        log_.info(
            "CPU sensor calibration complete: {} sensors, no hot-spots detected (40th-pct peak {:.1f} °C); "
            "persisted {} total",
            calibrationPeaks_.size(), result.baseline, denylist_.size());
    } else {
        std::string list;
        for (const auto& [key, peak] : hits) {
            if (!list.empty()) list += ", ";
            list += fmt::format("{}={:.1f}°C", key, peak);
        }
        log_.notice(
            "CPU sensor calibration complete: denylisted {} hot-spot sensors above {:.1f} °C: {}; persisted {} total",
            hits.size(), result.cutoff, list, denylist_.size());
    }
    calibrationDone_ = true;
    // The peaks are not needed once calibration is done.
    calibrationPeaks_.clear();
}

}  // namespace vtl
