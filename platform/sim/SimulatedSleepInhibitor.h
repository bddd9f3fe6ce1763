#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/SleepInhibitor.h"

namespace vtl {

// Counts the locks held, for tests that check sleep is held off exactly while it should be.
class SimulatedSleepInhibitor final : public SleepInhibitor {
  public:
    std::unique_ptr<Lock> acquire(std::string_view why) override {
        reasons_.emplace_back(why);
        return std::make_unique<Held>(held_);
    }
    int heldCount() const { return *held_; }
    const std::vector<std::string>& reasons() const { return reasons_; }

  private:
    struct Held final : Lock {
        explicit Held(std::shared_ptr<int> n) : count(std::move(n)) { ++*count; }
        ~Held() override { --*count; }
        std::shared_ptr<int> count;
    };
    std::shared_ptr<int> held_ = std::make_shared<int>(0);
    std::vector<std::string> reasons_;
};

}  // namespace vtl
