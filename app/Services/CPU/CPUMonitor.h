#pragma once
#include <memory>
#include <optional>

#include "Models/CPUStats.h"
#include "Services/CPU/CPUMonitorEngine.h"
#include "platform/Runtime.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

// Publishes the newest CPU usage, merged with the cluster clocks when a clock source exists.
// Main thread only; the monitor outlives its refreshes (the coordinator owns it for the life
// of the process).
class CPUMonitor {
  public:
    // Average cluster clocks over the interval since the source's previous sample.
    struct ClockReading {
        std::optional<double> pCoreMHz;
        std::optional<double> eCoreMHz;
        WallTime timestamp{};
    };
    // The cluster-clock engine as this monitor uses it: sampled concurrently with usage.
    class ClockSource {
      public:
        virtual ~ClockSource() = default;
        virtual Task<std::optional<ClockReading>> nextSample() = 0;
    };

    // The layout (sysfs, /proc/cpuinfo) and the clock source (cpufreq) are read on a worker,
    // never on the main thread, and taken on the main thread when they are back; until then a
    // refresh does nothing. (With workers that run inline, as in tests, they are taken at once.)
    CPUMonitor(Runtime& rt, Platform& platform);
    // `redetect` reads the layout again when the online CPUs change (none: it stays).
    CPUMonitor(Runtime& rt, HostStatistics& host, std::optional<CoreLayout> layout,
               CPUMonitorEngine::LayoutDetector redetect = {});

    Published<std::optional<CPUStats>> latest;

    // The layout of the newest reading (detected at start, again after a CPU went offline or
    // came online); nothing before the start-up read is back, or when it found none.
    const std::optional<CoreLayout>& layout() const { return layout_; }
    CPUMonitorEngine* engine() { return engine_.get(); }

    // Set once by whoever builds the clock engine; only meaningful when a layout exists.
    void setClockSource(std::unique_ptr<ClockSource> source) { clock_ = std::move(source); }
    ClockSource* clockSource() { return clock_.get(); }
    // Whether cluster clocks can be measured at all: without a source a missing clock is
    // unknown, with one it means the cluster idled.
    bool hasClockSource() const { return clock_ != nullptr; }

    // Samples and publishes; never fails towards the caller.
    Task<void> refresh();

    // The same sample, for a caller that reads the usage in one worker job with other reads:
    // sampleClock() on the main thread first (the clock source's sample runs meanwhile; an
    // empty task without a source), readUsage() in the job, publish() back on the main thread.
    Task<std::optional<ClockReading>> sampleClock();
    std::optional<CPUStats> readUsage();
    void publish(std::optional<CPUStats> usage, std::optional<ClockReading> clock);
    // The read that is out is overdue: the last reading is old, and unknown until a read
    // comes back.
    void markOld();

  private:
    Task<std::optional<CPUStats>> sampleUsage();
    void start(HostStatistics& host, std::optional<CoreLayout> layout, CPUMonitorEngine::LayoutDetector redetect,
               std::unique_ptr<ClockSource> clocks);

    Runtime& rt_;
    Logger log_;
    std::optional<CoreLayout> layout_;
    std::unique_ptr<CPUMonitorEngine> engine_;
    std::unique_ptr<ClockSource> clock_;
    SelfAnchor<CPUMonitor> self_{this};
};

}  // namespace vtl
