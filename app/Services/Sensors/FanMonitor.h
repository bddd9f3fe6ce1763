#pragma once
// Fan speeds from the SMC: per fan the current speed and, where the SMC has them, target,
// minimum and maximum, in whole RPM.
#include <memory>

#include "Models/FanStats.h"
#include "Services/Sensors/SMCFanBridge.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

class FanMonitor {
  public:
    FanMonitor(Runtime& rt, Platform& platform);
    // Over a given SMC service (null: no SMC).
    FanMonitor(Runtime& rt, SMCService* service);

    // FanStats::empty until a refresh replaces it.
    Published<FanStats> latest;

    // Main thread. Without SMC access it publishes nothing.
    void refresh();

    bool hasBridge() const { return bridge_ != nullptr; }

  private:
    const Clock& clock_;
    Logger log_;
    std::unique_ptr<SMCFanBridge> bridge_;
};

}  // namespace vtl
