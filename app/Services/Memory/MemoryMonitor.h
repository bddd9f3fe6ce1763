#pragma once
#include <memory>
#include <optional>

#include "Models/MemoryStats.h"
#include "Services/Memory/MemoryMonitorEngine.h"
#include "platform/MemoryPressureSource.h"
#include "platform/Runtime.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Publishes the newest memory reading and, on its own, the system's memory-pressure level.
// Main thread only; the monitor outlives its refreshes.
class MemoryMonitor {
  public:
    MemoryMonitor(Runtime& rt, Platform& platform);
    MemoryMonitor(Runtime& rt, const SysctlProvider& sysctl, HostStatistics& host, MemoryPressureSource& source);
    ~MemoryMonitor();

    Published<std::optional<MemoryStats>> latest;
    Published<MemoryStats::Pressure> pressure{MemoryStats::Pressure::normal};
    // The pressure as a view shows it: polled along with the memory read, it is unknown
    // while the memory is (a read failed, or is out and overdue).
    std::optional<MemoryStats::Pressure> shownPressure() const {
        return latest.value() ? std::optional(pressure.value()) : std::nullopt;
    }

    MemoryMonitorEngine& engine() { return engine_; }

    Task<void> refresh();

    // The same sample, for a caller that reads it in one worker job with other reads:
    // beginSample() on the main thread (it takes a due pressure poll along), read() in the
    // job, publish() back on the main thread.
    struct Sample {
        MemoryStats::Pressure current = MemoryStats::Pressure::normal;
        std::unique_ptr<MemoryPressureSource::Poll> pressurePoll;
        std::optional<MemoryStats> reading;
    };
    Sample beginSample();
    void read(Sample& sample);
    void publish(Sample& sample);
    // The read that is out is overdue: the last reading is old, and unknown until a read
    // comes back.
    void markOld() {
        if (latest.value()) latest.set(std::nullopt);
    }

    // A reference that knows when the monitor is gone, for work that may outlive it.
    SelfAnchor<MemoryMonitor>::Weak weak() const { return self_.weak(); }

    // The level an event carries: critical over warning over normal.
    static MemoryStats::Pressure level(unsigned events);

  private:
    void startPressureMonitoring(MemoryPressureSource& source);

    Logger log_;
    MemoryPressureSource& source_;
    MemoryMonitorEngine engine_;
    SelfAnchor<MemoryMonitor> self_{this};  // the pressure handler's weak way back
    Cancellable pressureSource_;
};

}  // namespace vtl
