#pragma once
// The system's thermal state, read at construction, on every tick and on each change
// notification.
#include <memory>

#include "Models/ThermalStats.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/ThermalStateSource.h"
#include "platform/async/SelfAnchor.h"
#include "platform/observe/Cancellable.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

class ThermalMonitor {
  public:
    ThermalMonitor(Runtime& rt, Platform& platform);
    // Over a given source (null: always nominal).
    ThermalMonitor(Runtime& rt, ThermalStateSource* source);
    ~ThermalMonitor();

    // Never empty: a reading from construction on. Written on the main thread only.
    Published<ThermalStats> latest;

    void refresh();

    // 0 nominal, 1 fair, 2 serious, 3 critical; anything else nominal.
    static ThermalStats::Level level(int systemValue);

  private:
    ThermalStats read() const;
    void thermalStateDidChange();

    Runtime& rt_;
    ThermalStateSource* source_;
    Logger log_;
    // Lets a notification that hops to the main thread find out the monitor is gone.
    SelfAnchor<ThermalMonitor> self_{this};
    Cancellable observer_;
};

}  // namespace vtl
