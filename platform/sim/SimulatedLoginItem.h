#pragma once
#include <atomic>

#include "platform/LoginItem.h"

namespace vtl::sim {

// A login item kept in memory: the simulated machine never touches the user's autostart.
class SimulatedLoginItem final : public LoginItem {
  public:
    Status status() const override { return status_; }
    void registerItem() override { status_ = Status::enabled; }
    void unregisterItem() override { status_ = Status::notRegistered; }

  private:
    // Read at start on a thread of its own, changed on the service's writer thread.
    std::atomic<Status> status_{Status::notRegistered};
};

}  // namespace vtl::sim
