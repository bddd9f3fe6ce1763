/*
 * Simulates IOReport cluster performance-state residencies: subscribe hands out a
 * ClusterSubscription for the one supported group, and each createSamples call spreads the time
 * since the previous sample over the IDLE and DVFS states of both channels, using the host's CPU
 * load model. Residencies only grow, so callers see cumulative counters and derive shares from
 * differences between samples. The mutex guards the channels and the last sample time.
 */
#include "platform/sim/SimulatedIOReport.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/sim/SimulatedChipRegistry.h"
#include "platform/sim/SimulatedHostStatistics.h"

namespace vtl::sim {
namespace {

class ClusterSubscription final : public IOReport::Subscription {
  public:
    explicit ClusterSubscription(const Clock& clock) : clock_(clock), last_(clock.continuousNow()) {
        channels_.push_back(makeChannel("PCPU", performanceStepsMHz().size()));
        channels_.push_back(makeChannel("ECPU", efficiencyStepsMHz().size()));
    }

    std::optional<IOReport::Sample> createSamples() override {
        std::lock_guard lock(mutex_);
        TimePoint now = clock_.continuousNow();
        double seconds = toSeconds(now - last_);
        // A sample taken while the clock has not moved returns the previous counters unchanged.
        if (seconds > 0) {
            // CPUs 0-3 are the efficiency cluster, 4-9 the performance cluster.
            accumulate(channels_[0], seconds,
                       clusterLoad(kEfficiencyCores, kCpuCount, toSeconds(now.time_since_epoch())));
            accumulate(channels_[1], seconds, clusterLoad(0, kEfficiencyCores, toSeconds(now.time_since_epoch())));
            last_ = now;
        }
        // Returned by value, so a caller's sample does not change when later calls add time.
        return channels_;
    }

  private:
    static IOReport::Channel makeChannel(const char* name, std::size_t steps) {
        IOReport::Channel c{"CPU Stats", "CPU Core Performance States", name, {{"IDLE", 0}}};
        for (std::size_t i = 0; i < steps; ++i) c.states.push_back({fmt::format("V{}", i), 0});
        return c;
    }
    static double clusterLoad(int first, int end, double seconds) {
        double sum = 0;
        for (int cpu = first; cpu < end; ++cpu) sum += SimulatedHostStatistics::modelLoad(cpu, seconds);
        // The mean modelled load of CPUs first to end - 1.
        return std::clamp(sum / (end - first), 0.0, 1.0);
    }
    // Busy time goes to the two steps around load × (steps - 1), split so that their mean
    // lands there; the rest is idle. Residencies count microseconds.
    static void accumulate(IOReport::Channel& c, double seconds, double load) {
        const double micros = seconds * 1e6;
        const std::size_t steps = c.states.size() - 1;
        c.states[0].residency += std::llround(micros * (1 - load));
        // With five steps and load 0.6 over one second, idle gets 400000 µs and level is 2.4, so
        // V2 gets 360000 and V3 gets 240000 of the 600000 busy µs.
        const double level = load * double(steps - 1);
        const auto low = static_cast<std::size_t>(std::floor(level));
        const double frac = level - double(low);
        const double busy = micros * load;
        c.states[1 + low].residency += std::llround(busy * (1 - frac));
        // At full load, low is the top step and frac is 0, so no state past the last one is
        // touched.
        if (low + 1 < steps) c.states[2 + low].residency += std::llround(busy * frac);
    }

    const Clock& clock_;
    std::mutex mutex_;
    TimePoint last_;
    IOReport::Sample channels_;
};

}  // namespace

std::unique_ptr<IOReport::Subscription> SimulatedIOReport::subscribe(std::string_view group,
                                                                     std::string_view subgroup) {
    // Any other group or subgroup gets no subscription.
    if (group != "CPU Stats" || subgroup != "CPU Core Performance States") return nullptr;
    return std::make_unique<ClusterSubscription>(clock_);
}

}  // namespace vtl::sim
