#pragma once
#include "platform/ServiceRegistration.h"

namespace vtl {

// The simulated Mac's helper: registered and enabled, reached without a socket (its SMC takes
// the writes itself). Tests set any other state.
class SimulatedServiceRegistration final : public ServiceRegistration {
  public:
    Status status() override { return current; }
    bool clientAccessGranted() override { return accessGranted; }
    void registerService(std::function<void(std::optional<FanHelperProblem>)> done) override {
        ++registerCalls;
        if (!registerFailure) current = {UnitState::enabled, {}};
        done(registerFailure);
    }

    Status current{UnitState::enabled, {}};
    bool accessGranted = true;
    std::optional<FanHelperProblem> registerFailure;
    int registerCalls = 0;
};

}  // namespace vtl
