#pragma once
// Fan speeds from the SMC: per fan the current speed and, where the SMC has them, target,
// minimum and maximum, in whole RPM.
#include <memory>

#include "Models/FanStats.h"
#include "Services/Sensors/SMCFanBridge.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

class FanMonitor {
  public:
    FanMonitor(Runtime& rt, Platform& platform);
    // Over a given SMC service (null: no SMC).
    FanMonitor(Runtime& rt, SMCService* service);

    // FanStats::empty until a refresh replaces it. While a read is overdue (isStale), the
    // fans of the last reading with their speeds and targets unknown.
    Published<FanStats> latest;

    // The last reading is old: a read has been out for staleAfter or longer.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Main thread. Reads on a worker and publishes on the main thread; ends at once while a
    // read is out. Without SMC access it publishes nothing.
    Task<void> refresh();

    bool hasBridge() const { return bridge_ != nullptr; }

  private:
    FanStats read();

    const Clock& clock_;
    Logger log_;
    std::unique_ptr<SMCFanBridge> bridge_;
    SourceSampler sampler_;
};

}  // namespace vtl
