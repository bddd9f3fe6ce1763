/*
 * Finds the user's own background processes that stay busy within a sliding window. observe
 * appends one observation per eligible process to history_, trims the window and drops pids no
 * longer listed. For each remaining pid it measures active time with activeSeconds over the
 * above-threshold observations, builds a report once that time reaches the minimum, and publishes
 * the reports. firstNoticed_ keeps each reported pid's first date across ticks.
 */
#include "Services/System/BackgroundHogDetector.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "platform/Platform.h"

namespace vtl {

BackgroundHogDetector::BackgroundHogDetector(Runtime& rt, Platform& platform)
    : BackgroundHogDetector(rt, *platform.workspace, static_cast<std::uint32_t>(::getuid())) {}

BackgroundHogDetector::BackgroundHogDetector(Runtime& rt, const Workspace& workspace, std::uint32_t ownUid)
    : clock_(rt.clock), workspace_(workspace), ownUid_(ownUid) {}

// Takes a copy, so sorting does not touch the caller's list. For times 0, 5, 10 and 50 s the gaps
// are 5, 5 and 40, and only the first two count, giving 10 s.
double BackgroundHogDetector::activeSeconds(std::vector<Observation> observations) {
    if (observations.size() < 2) return 0;
    std::stable_sort(observations.begin(), observations.end(),
                     [](const Observation& a, const Observation& b) { return a.time < b.time; });
    double total = 0;
    for (std::size_t i = 1; i < observations.size(); ++i) {
        const double gap = toSeconds(observations[i].time - observations[i - 1].time);
        if (gap < kMaximumCountedGapSeconds) total += gap;
    }
    return total;
}

void BackgroundHogDetector::observe(const std::vector<ProcessSnapshot>& processes) {
    if (!isEnabled.value()) {
        history_.clear();
        if (!hogs.value().empty()) hogs.set({});
        return;
    }
    const TimePoint now = clock_.continuousNow();
    const WallTime wallNow = clock_.wallNow();
    const int frontmost = workspace_.frontmostApplicationPid().value_or(-1);
    // The configuration is read once so the whole pass uses one set of values.
    const Configuration config = configuration.value();
    const TimePoint oldest = now - seconds(config.windowSeconds);

    std::unordered_map<std::int32_t, const ProcessSnapshot*> current;
    current.reserve(processes.size());
    for (const ProcessSnapshot& p : processes) {
        current.emplace(p.pid, &p);
        // Every listed pid goes into current, including skipped ones. A process that is frontmost
        // this tick therefore keeps its earlier observations instead of being treated as ended.
        if (p.pid == frontmost || p.uid != ownUid_ || p.isKernelThread) continue;
        auto& list = history_[p.pid];
        list.push_back({now, wallNow, p.cpuPercent, p.residentMemoryBytes});
        std::erase_if(list, [&](const Observation& o) { return o.time < oldest; });
    }

    // A pid missing from the list has ended: a process that later gets its pid starts afresh.
    for (auto it = history_.begin(); it != history_.end();) {
        if (current.count(it->first)) {
            ++it;
        } else {
            firstNoticed_.erase(it->first);
            it = history_.erase(it);
        }
    }

    std::vector<HogReport> reports;
    for (const auto& [pid, observations] : history_) {
        // The loop above removed every pid not in current, so at() finds each one.
        const ProcessSnapshot& snapshot = *current.at(pid);
        std::vector<Observation> above;
        double peak = 0;
        for (const Observation& o : observations) {
            if (o.cpuPercent >= config.cpuThreshold) above.push_back(o);
            // The peak covers every observation in the window, not only those above the threshold.
            peak = std::max(peak, o.cpuPercent);
        }
        const double active = activeSeconds(above);
        if (active < config.minDurationSeconds) continue;
        double sum = 0;
        for (const Observation& o : above) sum += o.cpuPercent;
        // Summing equal readings can round the mean an ulp above them: never report it over the peak.
        const double average = std::min(peak, sum / double(std::max<std::size_t>(above.size(), 1)));
        // The first date is the oldest observation still in the window, unless an earlier tick
        // already recorded one.
        WallTime first = observations.empty() ? wallNow : observations.front().wall;
        if (auto noticed = firstNoticed_.find(pid); noticed != firstNoticed_.end()) first = noticed->second;
        firstNoticed_[pid] = first;
        reports.push_back({pid, snapshot.name, snapshot.executablePath, average, peak, active,
                           snapshot.residentMemoryBytes, first, wallNow});
    }
    // The sort is stable, so reports with equal active time keep ascending pid order from the map.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const HogReport& a, const HogReport& b) { return a.activeSeconds > b.activeSeconds; });
    hogs.set(std::move(reports));
}

}  // namespace vtl
