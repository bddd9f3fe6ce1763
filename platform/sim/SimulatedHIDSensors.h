/*
 * Offers temperature services through the HIDSensors interface from a list given at construction.
 * The list lives in one State that is shared by the sensor object and every service it hands out.
 * A service therefore keeps working after the sensor object is gone, and setValue changes what
 * existing services read next. One mutex guards both the list and the unavailable flag.
 */
#pragma once
// HID temperature services with fixed product names and settable values (tests and the
// simulated Mac, whose SMC normally answers first).
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HIDSensors.h"

namespace vtl::sim {

class SimulatedHIDSensors final : public HIDSensors {
  public:
    struct Sensor {
        std::optional<std::string> product;
        std::optional<double> celsius;  // nothing: the service has no event
    };

    explicit SimulatedHIDSensors(std::vector<Sensor> sensors = {}) : state_(std::make_shared<State>()) {
        state_->sensors = std::move(sensors);
    }

    std::optional<std::vector<std::unique_ptr<Service>>> copyServices(int page, int usage) override {
        std::vector<std::unique_ptr<Service>> out;
        // Only page 0xFF00 with usage 5 is served; any other pair gets an empty list rather than
        // nothing, and is answered before the unavailable flag is checked.
        if (page != 0xFF00 || usage != 5) return out;
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) return std::nullopt;
        // Each service holds only an index; entries are never added or removed after construction,
        // so the index stays in range.
        for (std::size_t i = 0; i < state_->sensors.size(); ++i) out.push_back(std::make_unique<One>(state_, i));
        return out;
    }

    void setValue(std::size_t index, std::optional<double> celsius) {
        std::lock_guard lock(state_->mutex);
        // An index past the end is ignored.
        if (index < state_->sensors.size()) state_->sensors[index].celsius = celsius;
    }
    // The event system answers no service list.
    void setUnavailable(bool unavailable) {
        std::lock_guard lock(state_->mutex);
        state_->unavailable = unavailable;
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<Sensor> sensors;
        bool unavailable = false;
    };
    class One final : public Service {
      public:
        One(std::shared_ptr<State> s, std::size_t i) : state_(std::move(s)), index_(i) {}
        std::optional<double> temperature() override {
            std::lock_guard lock(state_->mutex);
            return state_->sensors[index_].celsius;
        }
        std::optional<std::string> product() const override {
            std::lock_guard lock(state_->mutex);
            return state_->sensors[index_].product;
        }

      private:
        std::shared_ptr<State> state_;
        std::size_t index_;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vtl::sim
