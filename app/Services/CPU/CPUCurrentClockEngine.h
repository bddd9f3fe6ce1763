#pragma once
// Cluster clocks where the machine keeps no performance-state residencies but tells each CPU's
// current clock: the mean over each cluster's online CPUs at the moment of the sample. Such a
// source always has a clock to tell, so a cluster never reads as idle from it.
#include <memory>
#include <optional>

#include "Services/CPU/CPUMonitor.h"
#include "platform/IOReport.h"
#include "platform/Runtime.h"
#include "platform/async/SerialQueue.h"

namespace vtl {

class CPUCurrentClockEngine final : public CPUMonitor::ClockSource {
  public:
    // Null when the machine tells no current clock (`ioreport` null, or without one).
    static std::unique_ptr<CPUCurrentClockEngine> make(Runtime& rt, IOReport* ioreport);

    CPUCurrentClockEngine(Runtime& rt, std::unique_ptr<IOReport::CurrentClocks> clocks);

    // Reads on the engine's queue and comes back.
    Task<std::optional<CPUMonitor::ClockReading>> nextSample() override;

  private:
    const Clock& clock_;
    std::unique_ptr<IOReport::CurrentClocks> clocks_;
    SerialQueue queue_;
};

}  // namespace vtl
