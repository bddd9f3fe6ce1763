#pragma once
// The system's power-source information: which source powers the machine and a description
// of each power source (a dictionary with the keys "Current Capacity", "Max Capacity",
// "Is Charging", "Time to Full Charge" and "Time to Empty", times in minutes).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IORegistry.h"

namespace vtl {

inline constexpr std::string_view kPowerSourceAC = "AC Power";
inline constexpr std::string_view kPowerSourceBattery = "Battery Power";

struct PowerSourcesInfo {
    // "AC Power", "Battery Power", or nothing when the system cannot say.
    std::optional<std::string> providingType;
    // One description per power source; nothing when the list cannot be read.
    std::optional<std::vector<RegistryDict>> sources;
};

class PowerSources {
  public:
    virtual ~PowerSources() = default;
    // A fresh copy; nothing when the system gives no information at all.
    virtual std::optional<PowerSourcesInfo> copyInfo() const = 0;
};

// A fixed answer: the simulated Mac and tests.
class FixedPowerSources final : public PowerSources {
  public:
    FixedPowerSources() = default;
    explicit FixedPowerSources(std::optional<PowerSourcesInfo> info) : info_(std::move(info)) {}
    std::optional<PowerSourcesInfo> copyInfo() const override { return info_; }
    void set(std::optional<PowerSourcesInfo> info) { info_ = std::move(info); }

  private:
    std::optional<PowerSourcesInfo> info_;
};

}  // namespace vtl
