#pragma once
#include <atomic>
#include <variant>

#include "platform/PowerState.h"
#include "platform/observe/Subject.h"

namespace vtl {

// The simulated Mac's power: on mains with low-power mode off until a test says otherwise.
// Set on the main thread (a change of low-power mode notifies observers synchronously); read on
// any.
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
    std::atomic<bool> lowPower_{false};
    std::atomic<bool> onBattery_{false};
};

}  // namespace vtl
