#pragma once
#include <variant>

#include "platform/PowerState.h"
#include "platform/observe/Subject.h"

namespace vtl {

// The simulated Mac's power: on mains with low-power mode off until a test says otherwise.
// Call on the main thread; a change of low-power mode notifies observers synchronously.
class SimulatedPowerState final : public PowerState {
  public:
    bool isLowPowerModeEnabled() const override { return lowPower_; }
    Cancellable observePowerStateChange(std::function<void()> handler) override {
        return changes_.subscribe([h = std::move(handler)](const std::monostate&) { h(); });
    }
    bool isOnBattery() const override { return onBattery_; }

    void setLowPowerModeEnabled(bool on) {
        if (on == lowPower_) return;
        lowPower_ = on;
        changes_.send({});
    }
    void setOnBattery(bool on) { onBattery_ = on; }

  private:
    Subject<std::monostate> changes_;
    bool lowPower_ = false;
    bool onBattery_ = false;
};

}  // namespace vtl
