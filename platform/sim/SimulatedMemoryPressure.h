#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/MemoryPressureSource.h"
#include "platform/async/Executor.h"

namespace vtl::sim {

// Memory pressure that a test (or the simulation) sets by hand.
class SimulatedMemoryPressure final : public MemoryPressureSource {
  public:
    explicit SimulatedMemoryPressure(Executor& main) : main_(main) {}
    Cancellable start(Handler handler) override;
    // Delivers `events` to every running subscription on the main executor.
    void send(unsigned events);

  private:
    struct Subscribers {
        std::map<std::uint64_t, Handler> handlers;
        std::uint64_t nextId = 1;
    };
    Executor& main_;
    std::shared_ptr<Subscribers> subscribers_ = std::make_shared<Subscribers>();
};

}  // namespace vtl::sim
