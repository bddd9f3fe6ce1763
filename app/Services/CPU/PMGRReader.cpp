/*
 * detectFrequencyTables finds the pmgr device and chooses the P and E table keys from its
 * acc-clusters property, or uses fixed default keys. It then decodes each table into steps in MHz.
 * It fails when pmgr is absent or when both tables decode empty.
 */
#include "Services/CPU/PMGRReader.h"

#include <algorithm>
#include <cstdint>

namespace vtl::PMGRReader {

std::optional<RegistryDict> pmgrProperties(const IORegistry& registry) {
    for (auto& entry : registry.matching("AppleARMIODevice")) {
        if (entry.name == "pmgr") return entry.properties;
    }
    return std::nullopt;
}

// Reads acc-clusters as 8-byte records, where byte 0 numbers the voltage-states key and byte 1
// ranks the record; a trailing partial record is ignored. After a stable sort by rank, the highest
// rank gives pKey and the one below it gives eKey. For example, records (1, rank 0) and (5, rank
// 1) give an eKey of voltage-states1-sram and a pKey of voltage-states5-sram. Fewer than two
// records return nothing.
std::optional<ClusterKeys> clusterKeys(const RegistryDict& properties) {
    if (properties.empty()) return std::nullopt;
    auto* value = lookup(properties, "acc-clusters");
    auto* bytes = value ? value->data() : nullptr;
    if (!bytes) return std::nullopt;
    std::vector<std::pair<int, std::string>> pairs;
    for (std::size_t off = 0; off + 8 <= bytes->size(); off += 8) {
        pairs.emplace_back(int((*bytes)[off + 1]), "voltage-states" + std::to_string(int((*bytes)[off])) + "-sram");
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (pairs.size() < 2) return std::nullopt;
    return ClusterKeys{pairs[pairs.size() - 2].second, pairs.back().second};
}

// Each 8-byte record contributes its first four bytes, read little-endian. The unit is chosen by
// magnitude: 2'064'000'000 is treated as Hz and 2'064'000 as kHz, while 2064 is taken as MHz, so
// all three become 2064. A missing key or a value under 8 bytes gives an empty table.
std::vector<double> decodeSteps(const std::string& key, const RegistryDict& properties) {
    std::vector<double> steps;
    auto* value = lookup(properties, key);
    auto* bytes = value ? value->data() : nullptr;
    if (!bytes || bytes->size() < 8) return steps;
    for (std::size_t off = 0; off + 8 <= bytes->size(); off += 8) {
        std::uint32_t v = std::uint32_t((*bytes)[off]) | std::uint32_t((*bytes)[off + 1]) << 8 |
                          std::uint32_t((*bytes)[off + 2]) << 16 | std::uint32_t((*bytes)[off + 3]) << 24;
        if (v >= 100'000'000u)
            steps.push_back(double(v) / 1'000'000.0);
        else if (v >= 100'000u)
            steps.push_back(double(v) / 1'000.0);
        else
            steps.push_back(double(v));
    }
    return steps;
}

std::optional<ClusterFrequencyTables> detectFrequencyTables(const IORegistry& registry, Log& log) {
    auto props = pmgrProperties(registry);
    if (!props) return std::nullopt;
    // The default keys are used when acc-clusters is missing or has fewer than two records.
    auto keys = clusterKeys(*props).value_or(ClusterKeys{"voltage-states1-sram", "voltage-states5-sram"});
    ClusterFrequencyTables tables{decodeSteps(keys.pKey, *props), decodeSteps(keys.eKey, *props)};
    // A result with only one table empty is still returned.
    if (tables.pCoreStepsMHz.empty() && tables.eCoreStepsMHz.empty()) {
        log.category("PMGRReader").notice("pmgr present but no DVFS tables were decoded");
        return std::nullopt;
    }
    return tables;
}

}  // namespace vtl::PMGRReader
