#pragma once
#include "platform/Authorization.h"
#include "platform/async/Executor.h"

namespace vtl::sim {

// The simulated machine's purge tool: present, granted, and done at once.
class SimulatedAuthorization final : public Authorization {
  public:
    explicit SimulatedAuthorization(Executor& main) : main_(main) {}
    std::string toolPath() const override { return "/usr/sbin/purge"; }
    void runTool(std::function<void(Outcome)> completion) override {
        main_.post([completion = std::move(completion)] { completion(Outcome{Outcome::Kind::exited, 0, {}}); });
    }

  private:
    Executor& main_;
};

}  // namespace vtl::sim
