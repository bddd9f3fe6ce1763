/*
 * clusterClockSample walks a delta sample and keeps only the channels of the performance-state
 * group and subgroup. It routes PCPU channels to the P step table and ECPU or MCPU channels to the
 * E step table. Each channel is reduced to one clock by averageFrequency, and the per-channel
 * clocks are then averaged per cluster with mean.
 */
#include "Services/CPU/IOReportBridge.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vtl {
namespace {

// Compares case-insensitively, so "Idle", "IDLE" and "idle" are all inactive.
bool isInactive(const std::string& name) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper == "IDLE" || upper == "DOWN" || upper == "OFF";
}

std::optional<double> mean(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

}  // namespace

// Example: active residencies [300, 100] with steps [600, 1200] give a total of 400, so the result
// is 0.75·600 + 0.25·1200 = 750 MHz. When the two counts differ, only the first min(n) pairs are
// used, and the weights are renormalized over just those.
std::optional<double> IOReportBridge::averageFrequency(const IOReport::Channel& channel,
                                                       const std::vector<double>& steps) {
    if (steps.empty()) return std::nullopt;
    const auto& residencies = stateResidencies(channel);
    if (residencies.empty()) return std::nullopt;
    std::vector<std::int64_t> active;
    for (const auto& r : residencies)
        if (!isInactive(r.name)) active.push_back(r.residency);
    if (active.empty()) return std::nullopt;
    const std::size_t n = std::min(steps.size(), active.size());
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) total += static_cast<double>(active[i]);
    // All-zero residencies return nothing instead of dividing by zero.
    if (total < 1) return std::nullopt;
    double result = 0.0;
    for (std::size_t i = 0; i < n; ++i) result += (static_cast<double>(active[i]) / total) * steps[i];
    return result;
}

std::optional<ClusterClockSample> IOReportBridge::clusterClockSample(const IOReport::Sample& delta,
                                                                     const CoreLayout& layout, WallTime now) {
    std::vector<double> p, e;
    for (const auto& channel : delta) {
        if (channel.group != kGroup || channel.subgroup != kSubgroup) continue;
        if (channel.name.find("PCPU") != std::string::npos) {
            if (auto v = averageFrequency(channel, layout.pCoreFrequencyStepsMHz)) p.push_back(*v);
        } else if (channel.name.find("ECPU") != std::string::npos || channel.name.find("MCPU") != std::string::npos) {
            if (auto v = averageFrequency(channel, layout.eCoreFrequencyStepsMHz)) e.push_back(*v);
        }
    }
    if (p.empty() && e.empty()) return std::nullopt;
    // The mean of an empty list is nullopt, so one cluster's clock can be absent while the other's
    // is present.
    return ClusterClockSample{mean(p), mean(e), now};
}

}  // namespace vtl
