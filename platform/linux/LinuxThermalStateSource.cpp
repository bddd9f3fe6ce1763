#include "platform/linux/LinuxThermalStateSource.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries(const fs::path& dir, std::string_view prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

bool isProcessorCooling(const std::string& type) {
    return type == "Processor" || type.starts_with("thermal-cpufreq") || type.starts_with("cpufreq") ||
           type == "intel_powerclamp";
}

}  // namespace

LinuxThermalStateSource::LinuxThermalStateSource(fs::path root) : root_(std::move(root)) {
    std::set<std::int64_t> packages;
    for (const auto& cpu : entries(sysfs::under(root_, "/sys/devices/system/cpu"), "cpu")) {
        auto counter = cpu / "thermal_throttle" / "package_throttle_count";
        std::error_code ec;
        if (!fs::exists(counter, ec)) continue;
        auto package = sysfs::readInt(cpu / "topology" / "physical_package_id").value_or(0);
        if (packages.insert(package).second) throttleCounters_.push_back(counter);
    }
}

int LinuxThermalStateSource::thermalState() const {
    int level = 0;
    for (const auto& zone : entries(sysfs::under(root_, "/sys/class/thermal"), "thermal_zone")) {
        auto temp = sysfs::readInt(zone / "temp");
        if (!temp) continue;
        for (int i = 0;; ++i) {
            auto type = sysfs::readLine(zone / ("trip_point_" + std::to_string(i) + "_type"));
            if (!type) break;
            auto trip = sysfs::readInt(zone / ("trip_point_" + std::to_string(i) + "_temp"));
            // Disabled trips read 0 or negative.
            if (!trip || *trip <= 0 || *temp < *trip) continue;
            if (*type == "critical" || *type == "hot") level = std::max(level, 3);
            else if (*type == "passive") level = std::max(level, 2);
            else if (*type == "active") level = std::max(level, 1);
        }
    }
    for (const auto& dev : entries(sysfs::under(root_, "/sys/class/thermal"), "cooling_device")) {
        auto state = sysfs::readInt(dev / "cur_state");
        if (!state || *state <= 0) continue;
        auto type = sysfs::readLine(dev / "type").value_or("");
        level = std::max(level, isProcessorCooling(type) ? 2 : 1);
    }
    std::lock_guard lock(mutex_);
    for (const auto& counter : throttleCounters_) {
        auto count = sysfs::readInt(counter);
        if (!count) continue;
        auto it = lastThrottle_.find(counter);
        if (it != lastThrottle_.end() && *count > it->second) level = std::max(level, 2);
        lastThrottle_[counter] = *count;
    }
    return level;
}

}  // namespace vtl
