#pragma once
#include "platform/LoginItem.h"

namespace vtl::sim {

// A login item kept in memory: the simulated machine never touches the user's autostart.
class SimulatedLoginItem final : public LoginItem {
  public:
    Status status() const override { return status_; }
    void registerItem() override { status_ = Status::enabled; }
    void unregisterItem() override { status_ = Status::notRegistered; }

  private:
    Status status_ = Status::notRegistered;
};

}  // namespace vtl::sim
