#pragma once
#include <functional>

#include "platform/observe/Cancellable.h"

namespace vtl {

// Low-power mode and the power source the machine runs on. Both questions may read files
// (sysfs): ask them on a worker, never on the main thread; they may be asked on any thread.
class PowerState {
  public:
    virtual ~PowerState() = default;

    virtual bool isLowPowerModeEnabled() const = 0;
    // The system's power-state notification (a change of low-power mode); handlers run on the
    // main thread. Dropping the token removes the observer.
    [[nodiscard]] virtual Cancellable observePowerStateChange(std::function<void()> handler) = 0;
    // Whether the machine draws from its battery right now; false when that cannot be told.
    virtual bool isOnBattery() const = 0;
};

}  // namespace vtl
