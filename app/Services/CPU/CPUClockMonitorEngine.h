#pragma once
// Average cluster clocks per sampling interval: owns the residency subscription and the
// previous sample; its samples run one at a time on its own queue.
#include <memory>
#include <optional>

#include "Models/ClusterClockSample.h"
#include "Models/CoreLayout.h"
#include "Services/CPU/CPUMonitor.h"
#include "Services/CPU/IOReportBridge.h"
#include "platform/IOReport.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

class CPUClockMonitorEngine final : public CPUMonitor::ClockSource {
  public:
    // Null without step tables, without the residency source (`ioreport` null) or without a
    // subscription.
    static std::unique_ptr<CPUClockMonitorEngine> make(Runtime& rt, IOReport* ioreport, const CoreLayout& layout);

    CPUClockMonitorEngine(Runtime& rt, std::unique_ptr<IOReport::Subscription> subscription, CoreLayout layout);

    // On the engine's queue. The first good sample only primes.
    std::optional<ClusterClockSample> nextSampleNow();
    // Hops to the engine's queue and back.
    Task<std::optional<CPUMonitor::ClockReading>> nextSample() override;

  private:
    const Clock& clock_;
    Logger log_;
    std::unique_ptr<IOReport::Subscription> subscription_;
    CoreLayout layout_;
    std::optional<IOReport::Sample> lastSample_;
    SerialQueue queue_;
};

}  // namespace vtl
