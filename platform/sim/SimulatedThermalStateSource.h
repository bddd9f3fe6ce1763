/*
 * Keeps the state in an atomic that is read without a lock, and guards the Subject with a mutex so
 * that subscribing and sending from different threads do not race.
 */
#pragma once
// A settable thermal state; a change notifies observers on the calling thread.
#include <atomic>
#include <mutex>
#include <variant>

#include "platform/ThermalStateSource.h"
#include "platform/observe/Subject.h"

namespace vtl::sim {

class SimulatedThermalStateSource final : public ThermalStateSource {
  public:
    int thermalState() const override { return state_.load(); }
    Cancellable observeThermalStateChange(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        return changes_.subscribe([h = std::move(handler)](const std::monostate&) { h(); });
    }
    void setThermalState(int value) {
        // exchange stores and compares in one step, so setting the value already held notifies no
        // one.
        if (state_.exchange(value) == value) return;
        std::lock_guard lock(mutex_);
        changes_.send({});
    }

  private:
    std::atomic<int> state_{0};
    std::mutex mutex_;
    Subject<std::monostate> changes_;
};

}  // namespace vtl::sim
