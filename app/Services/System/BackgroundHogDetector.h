#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "Models/HogReport.h"
#include "Models/ProcessSnapshot.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Finds the user's background processes that keep a CPU busy: not the frontmost application,
// at or above a CPU share for a minimum accumulated time within a sliding window. Fed with
// every new process list; main thread only.
class BackgroundHogDetector {
  public:
    struct Configuration {
        double cpuThreshold = 0.15;       // fraction of one core
        double minDurationSeconds = 300;  // accumulated active time before a report
        double windowSeconds = 1800;      // how far back observations are kept
        bool operator==(const Configuration&) const = default;
    };
    // Placed by `time` on the continuous clock, which measures the active time and the window
    // whatever the wall clock does; `wall` is the date the report shows.
    struct Observation {
        TimePoint time;
        WallTime wall;
        double cpuPercent = 0;
        std::uint64_t residentBytes = 0;
    };
    // Neighbouring observations at least this far apart add no active time: the process was
    // below the threshold, or no list arrived (the machine slept).
    static constexpr double kMaximumCountedGapSeconds = 30;

    BackgroundHogDetector(Runtime& rt, Platform& platform);
    BackgroundHogDetector(Runtime& rt, const Workspace& workspace, std::uint32_t ownUid);

    // Longest active time first.
    Published<std::vector<HogReport>> hogs;
    Published<Configuration> configuration;
    Published<bool> isEnabled{false};

    // Takes one complete process list: records it, forgets ended processes and republishes
    // `hogs`.
    void observe(const std::vector<ProcessSnapshot>& processes);

    // The accumulated active time of a process's observations.
    static double activeSeconds(std::vector<Observation> observations);

  private:
    const Clock& clock_;
    const Workspace& workspace_;
    std::uint32_t ownUid_;
    std::map<std::int32_t, std::vector<Observation>> history_;
    std::map<std::int32_t, WallTime> firstNoticed_;
};

}  // namespace vtl
