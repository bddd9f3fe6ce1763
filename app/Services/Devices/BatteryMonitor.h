#pragma once
#include <optional>

#include "Models/BatteryReading.h"
#include "platform/IORegistry.h"
#include "platform/PowerSources.h"
#include "platform/PowerState.h"
#include "platform/async/Clock.h"
#include "platform/async/SourceSampler.h"
#include "platform/async/Task.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
struct Runtime;

// Charge, power source, charging state, time estimates, raw capacities, voltage and current,
// from the power-source information and the battery controller's registry entry. Main thread;
// the battery is read on a worker.
class BatteryMonitor {
  public:
    struct IOPSReading {
        BatteryReading::PowerSource source = BatteryReading::PowerSource::unknown;
        std::optional<int> currentCapacity;
        std::optional<int> maxCapacity;
        std::optional<bool> isCharging;
        std::optional<int> minutesToFull;
        std::optional<int> minutesToEmpty;
    };
    struct SmartReading {
        std::optional<int> rawCurrentMAh;
        std::optional<int> rawMaxMAh;
        std::optional<int> voltageMV;
        std::optional<int> amperageMA;
    };

    BatteryMonitor(Runtime& rt, Platform& platform);
    // `power` may be null (no power-source information on this machine).
    BatteryMonitor(Runtime& rt, const IORegistry& registry, const PowerSources* power);

    // Decided once at construction: a battery controller entry exists.
    bool isAvailable() const { return isAvailable_; }
    Published<std::optional<BatteryReading>> latest;
    // The last reading is old: a read has been out for staleAfter or longer. It is then no
    // reading (`latest` is nothing) until a read comes back.
    const Published<bool>& isStale() const { return sampler_.isStale; }
    void setStaleAfter(Duration limit) { sampler_.setStaleAfter(limit); }

    // Does nothing when no battery is available. Reads on a worker and publishes on the main
    // thread; ends at once while a read is out.
    Task<void> refresh(std::optional<double> temperatureC, bool lowPowerModeEnabled);
    // The same with the low-power mode asked of `powerState` in the read's job, since the
    // answer may come from a file (none: off).
    Task<void> refresh(std::optional<double> temperatureC, const PowerState* powerState);

    IOPSReading readIOPSReading() const;
    SmartReading readAppleSmartBattery() const;

  private:
    void publish(std::optional<BatteryReading> reading);
    BatteryReading read(std::optional<double> temperatureC, bool lowPowerModeEnabled) const;

    const IORegistry& registry_;
    const PowerSources* power_;
    const Clock& clock_;
    bool isAvailable_ = false;
    SourceSampler sampler_;
};

}  // namespace vtl
