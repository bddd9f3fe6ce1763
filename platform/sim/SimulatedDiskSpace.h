#pragma once
#include <mutex>

#include "platform/DiskSpace.h"

namespace vtl::sim {

// A disk whose fullness a test (or the simulation) sets; half full unless told. Read from a
// worker, set from the main thread.
class SimulatedDiskSpace final : public DiskSpace {
  public:
    std::optional<double> fullestUsedFraction() override {
        std::lock_guard lock(mutex_);
        return fraction_;
    }
    // Nothing: the file systems cannot be asked.
    void setUsedFraction(std::optional<double> fraction) {
        std::lock_guard lock(mutex_);
        fraction_ = fraction;
    }

  private:
    std::mutex mutex_;
    std::optional<double> fraction_ = 0.5;
};

}  // namespace vtl::sim
