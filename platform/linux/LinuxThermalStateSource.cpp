/*
 * Works out a thermal level from 0 to 3 from the kernel's thermal class and the CPU throttle
 * counters. The constructor scans once and keeps only paths: thermal zones with enabled trip
 * points, processor and fan cooling devices, and one throttle counter per CPU package.
 * thermalState reads those paths on each call and returns the highest level any source reaches.
 * The last value seen for each throttle counter is the only state that changes between calls, and
 * it is guarded by a mutex.
 */
#include "platform/linux/LinuxThermalStateSource.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// The error_code overload means a missing or unreadable directory yields an empty list instead of
// an exception. Sorting gives a stable order to scan.
std::vector<fs::path> entries(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Matching devices are recorded at level 2.
bool isProcessorCooling(const std::string& type) {
    return type == "Processor" || type.starts_with("thermal-cpufreq") || type.starts_with("cpufreq") ||
           type == "intel_powerclamp";
}

// ACPI "Fan", "pwm-fan", "gpio-fan", ...
bool isFanCooling(const std::string& type) {
    // Lower-casing makes "Fan" and "pwm-fan" both match, and such devices are recorded at level 1.
    std::string lower = type;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("fan") != std::string::npos;
}

}  // namespace

LinuxThermalStateSource::LinuxThermalStateSource(fs::path root) : root_(std::move(root)) {
    for (const auto& dir : entries(sysfs::under(root_, "/sys/class/thermal"), "thermal_zone")) {
        Zone zone{dir / "temp", {}};
        // The trip points are read from 0 upward and the loop stops at the first missing type
        // file. With trip_point_0 to trip_point_2 present, i = 3 ends the loop.
        for (int i = 0;; ++i) {
            auto type = sysfs::readLine(dir / ("trip_point_" + std::to_string(i) + "_type"));
            if (!type) break;
            auto trip = sysfs::readInt(dir / ("trip_point_" + std::to_string(i) + "_temp"));
            // Disabled trips read 0 or negative.
            if (!trip || *trip <= 0) continue;
            // Trip types other than these four map to level 0 and are not kept.
            int level = *type == "critical" || *type == "hot" ? 3 : *type == "passive" ? 2 : *type == "active" ? 1 : 0;
            if (level > 0) zone.trips.emplace_back(*trip, level);
        }
        // A zone with no enabled trip is dropped, so its temperature is never read.
        if (!zone.trips.empty()) zones_.push_back(std::move(zone));
    }
    for (const auto& dir : entries(sysfs::under(root_, "/sys/class/thermal"), "cooling_device")) {
        // A backlight ("LCD"), a firmware offset ("TCC Offset") or a GPU's devfreq limit is
        // also a cooling device, but says nothing about fans or CPU throttling.
        auto type = sysfs::readLine(dir / "type").value_or("");
        if (isProcessorCooling(type))
            coolingDevices_.push_back({dir / "cur_state", 2});
        else if (isFanCooling(type))
            coolingDevices_.push_back({dir / "cur_state", 1});
    }
    std::set<std::int64_t> packages;
    // The "cpu" prefix also matches folders such as cpufreq. They have no throttle counter, so the
    // exists check skips them.
    for (const auto& cpu : entries(sysfs::under(root_, "/sys/devices/system/cpu"), "cpu")) {
        auto counter = cpu / "thermal_throttle" / "package_throttle_count";
        std::error_code ec;
        if (!fs::exists(counter, ec)) continue;
        // A missing package id counts as package 0. Only the first CPU seen in each package adds
        // its counter, so eight CPUs on one package give one counter.
        auto package = sysfs::readInt(cpu / "topology" / "physical_package_id").value_or(0);
        if (packages.insert(package).second) throttleCounters_.push_back(counter);
    }
}

int LinuxThermalStateSource::thermalState() const {
    int level = 0;
    for (const auto& zone : zones_) {
        auto temp = sysfs::readInt(zone.temp);
        if (!temp) continue;
        // Zone and trip temperatures are both in millidegrees. A zone at 95000 with a passive trip
        // at 90000 gives level 2.
        for (auto [trip, tripLevel] : zone.trips)
            if (*temp >= trip) level = std::max(level, tripLevel);
    }
    for (const auto& dev : coolingDevices_) {
        if (level >= dev.level) continue;  // cannot raise the level: skip the read
        auto state = sysfs::readInt(dev.curState);
        if (state && *state > 0) level = dev.level;
    }
    // thermalState is const yet updates lastThrottle_; the lock stops concurrent callers from
    // racing on that map.
    std::lock_guard lock(mutex_);
    for (const auto& counter : throttleCounters_) {
        auto count = sysfs::readInt(counter);
        if (!count) continue;
        auto it = lastThrottle_.find(counter);
        // The first read of a counter only records it. A rise between two calls is needed: 10 then
        // 12 gives level 2 or more, while 12 then 12 changes nothing.
        if (it != lastThrottle_.end() && *count > it->second) level = std::max(level, 2);
        lastThrottle_[counter] = *count;
    }
    return level;
}

}  // namespace vtl
