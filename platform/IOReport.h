#pragma once
// The kernel's performance-state residency counters as the cluster-clock engine uses them: a
// subscription to one group and subgroup of channels, cumulative samples, and the difference
// of two samples as a list of channels, each with its names and its states (in the order of
// the cluster's DVFS steps) with their residencies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtl {

class IOReport {
  public:
    struct State {
        std::string name;
        std::int64_t residency = 0;
        bool operator==(const State&) const = default;
    };
    struct Channel {
        std::string group;
        std::string subgroup;
        std::string name;
        std::vector<State> states;
        bool operator==(const Channel&) const = default;
    };
    using Sample = std::vector<Channel>;

    class Subscription {
      public:
        virtual ~Subscription() = default;
        // The counters now; nothing when they cannot be read.
        virtual std::optional<Sample> createSamples() = 0;
    };

    // Where the kernel keeps no residencies (cpufreq without statistics: intel_pstate,
    // amd-pstate in active mode) it still tells each CPU's current clock.
    class CurrentClocks {
      public:
        struct Reading {
            std::optional<double> pMHz;  // mean over the online CPUs of performance level 0
            std::optional<double> eMHz;  // the same for level 1
        };
        virtual ~CurrentClocks() = default;
        // Nothing when no CPU told its clock.
        virtual std::optional<Reading> read() = 0;
    };

    virtual ~IOReport() = default;
    // Null when the group has no channels here.
    virtual std::unique_ptr<Subscription> subscribe(std::string_view group, std::string_view subgroup) = 0;
    // Null when no CPU tells its current clock.
    virtual std::unique_ptr<CurrentClocks> currentClocks() { return nullptr; }

    // newer - older, channel by channel (matched by group, subgroup and name) and state by
    // index; channels missing from the older sample or with another state count are left out.
    // Nothing when no channel pairs up.
    static std::optional<Sample> createSamplesDelta(const Sample& older, const Sample& newer);
};

}  // namespace vtl
