/*
 * Turns two raw per-CPU tick samples into usage fractions per core, split into performance and
 * efficiency groups and averaged per group and overall. make returns nullopt for samples that
 * differ in CPU count, disagree with the layout, or include a CPU whose counters did not move.
 */
#include "Models/CPUStats.h"

#include <algorithm>

namespace vtl {

namespace {

// An empty group averages to 0, so a layout with no efficiency cores gives eCoreUsage 0.
double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / double(values.size());
}

}  // namespace

// One CPU with all four counters unchanged rejects the whole pair; mismatched sizes return false
// here because make rejects them first.
bool CPUStats::lacksTicks(const RawCPUSample& current, const RawCPUSample& previous) {
    if (current.perCpu.size() != previous.perCpu.size()) return false;
    for (std::size_t i = 0; i < current.perCpu.size(); ++i) {
        const auto& c = current.perCpu[i];
        const auto& p = previous.perCpu[i];
        if (c.user == p.user && c.system == p.system && c.idle == p.idle && c.nice == p.nice) return true;
    }
    return false;
}

std::optional<CPUStats> CPUStats::make(const RawCPUSample& current, const RawCPUSample& previous,
                                       const CoreLayout& layout) {
    const std::size_t n = current.perCpu.size();
    if (n != previous.perCpu.size()) return std::nullopt;
    if (layout.pCoreCount < 0 || layout.eCoreCount < 0 || n != std::size_t(layout.pCoreCount + layout.eCoreCount))
        return std::nullopt;

    // No tick is no measurement: not an idle 0 %.
    if (lacksTicks(current, previous)) return std::nullopt;

    CPUStats s;
    s.perCoreUsage.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = current.perCpu[i];
        const auto& p = previous.perCpu[i];
        // Unsigned subtraction: a counter that wrapped still gives the small difference.
        std::uint32_t dUser = c.user - p.user, dSystem = c.system - p.system, dIdle = c.idle - p.idle,
                      dNice = c.nice - p.nice;
        double busy = double(dUser) + double(dSystem) + double(dNice);
        double total = busy + double(dIdle);
        // total is positive, since lacksTicks ruled out all four deltas being zero; busy 30 with
        // idle 70 gives 0.3.
        s.perCoreUsage.push_back(std::min(busy / total, 1.0));
    }

    if (layout.clusterMap.size() == n) {
        for (std::size_t i = 0; i < n; ++i) {
            (layout.clusterMap[i] == ClusterType::efficiency ? s.ePerCore : s.pPerCore).push_back(s.perCoreUsage[i]);
        }
    } else {
        // Without a full map, efficiency cores are taken as the first eCoreCount entries and
        // performance cores as the last pCoreCount.
        std::size_t e = std::min(std::size_t(layout.eCoreCount), n);
        std::size_t p = std::min(std::size_t(layout.pCoreCount), n);
        s.ePerCore.assign(s.perCoreUsage.begin(), s.perCoreUsage.begin() + std::ptrdiff_t(e));
        s.pPerCore.assign(s.perCoreUsage.end() - std::ptrdiff_t(p), s.perCoreUsage.end());
    }

    s.pCoreUsage = mean(s.pPerCore);
    s.eCoreUsage = mean(s.ePerCore);
    s.totalUsage = mean(s.perCoreUsage);
    s.layout = layout;
    s.timestamp = current.timestamp;
    return s;
}

}  // namespace vtl
