#pragma once
// Decoding of the CPU performance-state residencies into cluster clocks: the residency-weighted
// mean of the DVFS steps per channel, averaged over each cluster's channels.
#include <memory>
#include <optional>
#include <vector>

#include "Models/ClusterClockSample.h"
#include "Models/CoreLayout.h"
#include "platform/IOReport.h"
#include "platform/async/Clock.h"

namespace vtl {

class IOReportBridge {
  public:
    static constexpr std::string_view kGroup = "CPU Stats";
    static constexpr std::string_view kSubgroup = "CPU Core Performance States";

    using Residency = IOReport::State;

    explicit IOReportBridge(IOReport& ioreport) : ioreport_(ioreport) {}

    // Null when the group has no channels.
    std::unique_ptr<IOReport::Subscription> makeCPUFrequencySubscription() {
        return ioreport_.subscribe(kGroup, kSubgroup);
    }

    // Nothing when no P or E channel yields a value.
    static std::optional<ClusterClockSample> clusterClockSample(const IOReport::Sample& delta, const CoreLayout& layout,
                                                                WallTime now);
    // The i-th active state (not IDLE, DOWN or OFF, in any case) weighs the i-th step.
    static std::optional<double> averageFrequency(const IOReport::Channel& channel,
                                                  const std::vector<double>& stepsMHz);
    static const std::vector<Residency>& stateResidencies(const IOReport::Channel& channel) { return channel.states; }

  private:
    IOReport& ioreport_;
};

}  // namespace vtl
