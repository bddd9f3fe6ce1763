#pragma once
// Cluster performance-state residencies of the simulated chip: one "PCPU" and one "ECPU"
// channel with an IDLE state and one state per DVFS step. Busy time follows the CPU load
// model of the simulated host, and the busier a cluster, the higher its steps.
#include "platform/IOReport.h"
#include "platform/async/Clock.h"

namespace vtl::sim {

class SimulatedIOReport final : public IOReport {
  public:
    explicit SimulatedIOReport(const Clock& clock) : clock_(clock) {}
    std::unique_ptr<Subscription> subscribe(std::string_view group, std::string_view subgroup) override;

  private:
    const Clock& clock_;
};

}  // namespace vtl::sim
