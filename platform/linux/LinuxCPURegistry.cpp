/*
 * Builds two registry providers from Linux CPU data. Each query creates a LinuxSysctlProvider and
 * reads performanceLevels: level 0 becomes the 'P' cluster, and level 1, when present, the 'E'
 * cluster. Further levels are ignored. The CPU list gives each CPU a row number and a cluster
 * letter. The "pmgr" entry carries cluster records and step tables built from cpufreqStepsKHz and
 * packed by stepTable into 8-byte little-endian records.
 */
#include "platform/linux/LinuxCPURegistry.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/linux/LinuxSysctlProvider.h"
#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// Table numbers of the clusters' step tables.
constexpr std::uint8_t kPerformanceTable = 5;
constexpr std::uint8_t kEfficiencyTable = 1;

std::vector<std::uint8_t> le32(std::uint32_t v) {
    // Least significant byte first: 0x01020304 becomes {0x04, 0x03, 0x02, 0x01}.
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// Collects the unsigned numbers of each line, skipping zeros. With firstColumnOnly, only the first
// number of each line is kept: "2000 1500\n" gives {2000, 1500}, or {2000} alone.
std::vector<std::uint64_t> parseFirstColumns(std::string_view text, bool firstColumnOnly) {
    std::vector<std::uint64_t> out;
    sysfs::forEachLine(text, [&](std::string_view line) {
        while (!line.empty()) {
            line = sysfs::trim(line);
            if (line.empty()) break;
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
            // Parsing a line stops at the first token that does not start with a digit.
            if (ec != std::errc()) break;
            if (v > 0) out.push_back(v);
            if (firstColumnOnly) break;
            // Advances past the digits just parsed; the trim at the top of the loop drops the
            // blanks that follow.
            line.remove_prefix(std::size_t(p - line.data()));
        }
        return true;
    });
    return out;
}

std::vector<std::uint8_t> stepTable(const std::vector<std::uint64_t>& khz) {
    std::vector<std::uint8_t> bytes;
    for (auto f : khz) {
        // kHz as the table's unit; a step below 100 MHz is written in MHz so that it is not
        // mistaken for a MHz value when decoded by magnitude.
        std::uint32_t v =
            f >= 100'000 ? std::uint32_t(std::min<std::uint64_t>(f, 0xFFFFFFFFu)) : std::uint32_t(f / 1000);
        auto word = le32(v);
        bytes.insert(bytes.end(), word.begin(), word.end());
        // Each step takes 8 bytes, its value followed by four zero bytes, so n steps give 8n
        // bytes.
        bytes.insert(bytes.end(), 4, 0);
    }
    return bytes;
}

}  // namespace

std::vector<std::uint64_t> cpufreqStepsKHz(const std::filesystem::path& root, const std::vector<int>& cpus) {
    // CPUs are tried in the given order, and the first one with a non-empty table decides the
    // result.
    for (int cpu : cpus) {
        auto dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
        std::vector<std::uint64_t> steps;
        if (auto text = sysfs::readFile(sysfs::under(root, dir + "scaling_available_frequencies"), 64 * 1024))
            steps = parseFirstColumns(*text, false);
        if (steps.empty()) {
            // The fallback file lists "frequency time" pairs, so only its first column is taken.
            if (auto text = sysfs::readFile(sysfs::under(root, dir + "stats/time_in_state"), 64 * 1024))
                steps = parseFirstColumns(*text, true);
        }
        if (steps.empty()) continue;
        // acpi-cpufreq lists the highest step first.
        std::sort(steps.begin(), steps.end());
        // Example: "2400000 1800000 1800000" becomes {1800000, 2400000}.
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        return steps;
    }
    // Empty when no listed CPU has either file with usable numbers.
    return {};
}

void registerLinuxCPURegistry(ProviderIORegistry& registry, const std::filesystem::path& root) {
    registry.addPath("IODeviceTree:/cpus", [root]() -> std::optional<RegistryEntry> {
        LinuxSysctlProvider sysctl(root);
        auto levels = sysctl.performanceLevels();
        if (levels.empty()) return std::nullopt;
        // The rows of the per-CPU statistics: the online CPUs in ascending order, which the
        // levels cover between them.
        std::vector<std::pair<int, char>> rows;
        // Only the first two levels contribute rows.
        for (std::size_t level = 0; level < levels.size() && level < 2; ++level)
            for (int cpu : levels[level]) rows.emplace_back(cpu, level == 0 ? 'P' : 'E');
        // Pairs sort by CPU number first, and the row index becomes cpu-id. CPUs 0, 1, 4 and 5
        // therefore get ids 0, 1, 2 and 3.
        std::sort(rows.begin(), rows.end());
        RegistryEntry cpus = RegistryEntry::make("IOPlatformDevice", "cpus", "IODeviceTree:/cpus");
        for (std::size_t row = 0; row < rows.size(); ++row) {
            auto [cpu, type] = rows[row];
            RegistryEntry child = RegistryEntry::make("IOPlatformDevice", "cpu" + std::to_string(cpu),
                                                      "IODeviceTree:/cpus/cpu" + std::to_string(cpu));
            child.properties.emplace("cpu-id", RegistryValue(le32(std::uint32_t(row))));
            // A single byte holding the ASCII letter 'P' or 'E'.
            child.properties.emplace("cluster-type", RegistryValue(std::vector<std::uint8_t>{std::uint8_t(type)}));
            cpus.children.push_back(std::move(child));
        }
        return cpus;
    });

    registry.addClass("AppleARMIODevice", [root]() -> std::vector<RegistryEntry> {
        LinuxSysctlProvider sysctl(root);
        auto levels = sysctl.performanceLevels();
        if (levels.empty()) return {};
        auto pSteps = cpufreqStepsKHz(root, levels[0]);
        auto eSteps = levels.size() >= 2 ? cpufreqStepsKHz(root, levels[1]) : std::vector<std::uint64_t>{};
        // Without steps for either cluster, the class yields no entry at all.
        if (pSteps.empty() && eSteps.empty()) return {};
        RegistryEntry pmgr = RegistryEntry::make("AppleARMIODevice", "pmgr", "IODeviceTree:/arm-io/pmgr");
        // One 8-byte record per cluster: table number, tier (higher = faster).
        std::vector<std::uint8_t> clusters;
        // With two levels, the efficiency record comes first with tier 0 and the performance
        // record follows with tier 1, 16 bytes in all. With one level, only the performance record
        // is written, with tier 0.
        if (levels.size() >= 2) clusters.insert(clusters.end(), {kEfficiencyTable, 0, 0, 0, 0, 0, 0, 0});
        clusters.insert(clusters.end(),
                        {kPerformanceTable, std::uint8_t(levels.size() >= 2 ? 1 : 0), 0, 0, 0, 0, 0, 0});
        pmgr.properties.emplace("acc-clusters", RegistryValue(std::move(clusters)));
        // The property names are "voltage-states5-sram" for performance and "voltage-states1-sram"
        // for efficiency.
        if (!pSteps.empty())
            pmgr.properties.emplace("voltage-states" + std::to_string(kPerformanceTable) + "-sram",
                                    RegistryValue(stepTable(pSteps)));
        if (!eSteps.empty())
            pmgr.properties.emplace("voltage-states" + std::to_string(kEfficiencyTable) + "-sram",
                                    RegistryValue(stepTable(eSteps)));
        std::vector<RegistryEntry> out;
        out.push_back(std::move(pmgr));
        return out;
    });
}

}  // namespace vtl
