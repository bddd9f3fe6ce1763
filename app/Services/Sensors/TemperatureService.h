#pragma once
// The hottest CPU sensor and the battery temperature, once per tick: from the SMC, else from
// the HID temperature services, with the CPU value smoothed by a running median of three.
#include <memory>
#include <optional>

#include "Models/TemperatureReading.h"
#include "Services/Sensors/CPUTemperatureSmoother.h"
#include "Services/Sensors/IOHIDBridge.h"
#include "Services/Sensors/SMCBridge.h"
#include "platform/Runtime.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;

class TemperatureService {
  public:
    enum class SensorSource { smc, iohid };

    // Refreshes once at once, so that sensor discovery and the first reading happen at start.
    TemperatureService(Runtime& rt, Platform& platform);

    Published<std::optional<TemperatureReading>> latest;
    // The last reading is old: a read has been out for staleAfter or longer. It is then no
    // reading (`latest` is nothing) until a read comes back.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Main thread. Discovers and reads the sensors on a worker and publishes on the main
    // thread; ends at once while a read is out.
    Task<void> refresh();

    // What follows belongs to the reads: look at it only while no read is out.
    std::optional<SensorSource> lastSource() const { return lastSource_; }
    const CPUTemperatureSmoother& smoother() const { return smoother_; }
    // The bridges, once their first use has created them (null when that failed).
    SMCBridge* smcBridge() const { return smc_.get(); }
    IOHIDBridge* hidBridge() const { return hid_.get(); }

  private:
    std::optional<TemperatureReading> read();
    SMCBridge* sharedSMCBridge();
    IOHIDBridge* sharedHIDBridge();
    TemperatureReading smoothCPUTemperature(TemperatureReading reading);

    Runtime& rt_;
    Platform& platform_;
    CPUTemperatureSmoother smoother_;
    std::optional<SensorSource> lastSource_;
    bool smcTried_ = false;
    bool hidTried_ = false;
    std::unique_ptr<SMCBridge> smc_;
    std::unique_ptr<IOHIDBridge> hid_;
    SourceSampler sampler_;
};

}  // namespace vtl
