/*
 * Builds temperature services by walking the hwmon chips and then the thermal zones under `root_`,
 * each in the numeric order of its folders and inputs. Each sensor becomes a FileSensor that
 * rereads its file on every `temperature()` call and turns millidegrees into degrees. A sensor of
 * a chip in `kCPUChips` gets a product name containing "cpu"; any other is named by its chip and
 * label, or by its zone type.
 */
#include "platform/linux/LinuxHIDSensors.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/linux/SysFs.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;

// Chip and zone-type names whose sensors count as CPU temperatures; the match is exact and
// case-sensitive.
constexpr std::array<std::string_view, 5> kCPUChips{"coretemp", "k10temp", "zenpower", "cpu_thermal", "x86_pkg_temp"};

bool isCPUChip(std::string_view name) { return std::find(kCPUChips.begin(), kCPUChips.end(), name) != kCPUChips.end(); }

class FileSensor final : public HIDSensors::Service {
  public:
    FileSensor(fs::path input, std::string product) : input_(std::move(input)), product_(std::move(product)) {}
    std::optional<double> temperature() override {
        auto milli = sysfs::readInt(input_);
        if (!milli) return std::nullopt;  // the sensor vanished or cannot be read now
        // The file holds millidegrees Celsius, so 45500 reads as 45.5.
        return static_cast<double>(*milli) / 1000.0;
    }
    std::optional<std::string> product() const override { return product_; }

  private:
    fs::path input_;
    std::string product_;
};

// The entries whose names start with `prefix`, ordered by the number after it, so hwmon2 comes
// before hwmon10; `atoi` gives 0 for a name with no digits there, and an unreadable folder gives
// an empty list.
std::vector<fs::path> sortedEntries(const fs::path& dir, std::string_view prefix) {
    std::vector<std::pair<int, fs::path>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        auto name = e.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        found.emplace_back(std::atoi(name.c_str() + prefix.size()), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [n, p] : found) out.push_back(std::move(p));
    return out;
}

// "Tctl" becomes "cpu Tctl"; "cpu_thermal" already contains "cpu" and is kept as it is.
std::string cpuProduct(std::string_view label) {
    std::string s(label);
    return s.find("cpu") != std::string::npos ? s : "cpu " + s;
}

}  // namespace

std::optional<std::vector<std::unique_ptr<HIDSensors::Service>>> LinuxHIDSensors::copyServices(int page, int usage) {
    std::vector<std::unique_ptr<Service>> services;
    // Any other usage yields an empty list rather than nothing, so the call still succeeds.
    if (page != 0xFF00 || usage != 5) return services;

    for (const auto& hw : sortedEntries(sysfs::under(root_, "/sys/class/hwmon"), "hwmon")) {
        auto chip = sysfs::readLine(hw / "name");
        if (!chip) continue;
        // Older drivers keep their attributes in the device folder.
        fs::path dir = hw;
        std::error_code ec;
        if (!fs::exists(hw / "temp1_input", ec) && fs::exists(hw / "device" / "temp1_input", ec)) dir = hw / "device";
        std::vector<std::pair<int, std::string>> inputs;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            auto name = e.path().filename().string();
            if (name.starts_with("temp") && name.ends_with("_input"))
                inputs.emplace_back(std::atoi(name.c_str() + 4), name);
        }
        std::sort(inputs.begin(), inputs.end());
        for (const auto& [n, file] : inputs) {
            // A missing label falls back to "tempN".
            auto label =
                sysfs::readLine(dir / ("temp" + std::to_string(n) + "_label")).value_or("temp" + std::to_string(n));
            std::string product = isCPUChip(*chip) ? cpuProduct(label) : *chip + " " + label;
            services.push_back(std::make_unique<FileSensor>(dir / file, std::move(product)));
        }
    }
    // Thermal zones read their "temp" file; a zone without a readable type is skipped.
    for (const auto& zone : sortedEntries(sysfs::under(root_, "/sys/class/thermal"), "thermal_zone")) {
        auto type = sysfs::readLine(zone / "type");
        if (!type) continue;
        std::string product = isCPUChip(*type) ? cpuProduct(*type) : *type;
        services.push_back(std::make_unique<FileSensor>(zone / "temp", std::move(product)));
    }
    return services;
}

}  // namespace vtl
