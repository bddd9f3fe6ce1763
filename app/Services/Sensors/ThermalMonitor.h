#pragma once
// The system's thermal state, read at construction, on every tick and on each change
// notification; after construction every read runs on a worker.
#include <memory>

#include "Models/ThermalStats.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/ThermalStateSource.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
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
    // The last reading is old: a read has been out for staleAfter or longer.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Reads on a worker and publishes on the main thread; ends at once while a read is out.
    Task<void> refresh();

    // 0 nominal, 1 fair, 2 serious, 3 critical; anything else nominal.
    static ThermalStats::Level level(int systemValue);

  private:
    ThermalStats read() const;
    Task<void> thermalStateDidChange();
    Task<void> sample(bool announced);

    Runtime& rt_;
    ThermalStateSource* source_;
    Logger log_;
    // Lets a notification that hops to the main thread find out the monitor is gone.
    SelfAnchor<ThermalMonitor> self_{this};
    Cancellable observer_;
    SourceSampler sampler_;
    bool changePending_ = false;
};

}  // namespace vtl
