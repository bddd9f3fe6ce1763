#pragma once
// The SMC user client over hwmon. Where the applesmc driver exists, its temperatures (under
// their SMC key names) and fans are offered as SMC keys; otherwise the fans of generic hwmon
// chips are offered as "F<i>Ac/Mn/Mx/Md" with "F<i>Tg" where the chip holds a speed target
// itself, or "F<i>Dc" (the pwm duty, 0 ... 255) where the fan is driven by its duty and the fan
// helper holds the speed. Only a fan with a mode to return to (pwmN_enable) can be written, and
// only the first ten: the fans from the eleventh on are named by letters (SMCFanKeys) and
// read-only. Limits such a chip does not give are the ones the helper measured
// ("F<i>Mn/Mx", written by the helper only), with "F<i>Lv", the levels the helper found the
// chip to round the duty to. "F<i>Ch" names the fan's chip (its place among the hwmon chips).
// Without either there is no service to open.
// Each fan forced here has a record of its mode from before (HwmonEnableState); the way back
// walks those records (ForcedFanRecords), finding each one's chip as the hwmon tree is now.
// Everything is read under a root folder (fixture trees in tests).
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ForcedFanRecords.h"
#include "platform/SMCService.h"
#include "platform/linux/HwmonEnableState.h"
#include "platform/linux/HwmonFanLimits.h"

namespace vtl {

// The modes and targets kept for the way back, and the attributes held open to write it: one
// for the service and every connection it opens.
struct HwmonModes;

class LinuxHwmonSMCService final : public SMCService, public ForcedFanRecords {
  public:
    // `enableStateFolder`: where each generic chip's pre-forcing pwm*_enable value is kept.
    // `limitsFolder`: the measured limits; by default the standard folder under `root`.
    explicit LinuxHwmonSMCService(std::filesystem::path root,
                                  std::filesystem::path enableStateFolder = HwmonEnableState::kDefaultFolder,
                                  std::optional<std::filesystem::path> limitsFolder = std::nullopt);
    ~LinuxHwmonSMCService() override;

    std::vector<std::string> serviceNames() const override;
    // Takes the key table from the hwmon tree as it is now; values are read live on each call.
    std::unique_ptr<SMCConnection> open(std::string_view serviceName) override;
    // Walks the records against the hwmon tree as it is now, each record placed on its chip
    // as HwmonEnableState says.
    Walk handBack(const std::set<int>& held = {}) override;
    std::vector<std::string> takeRefusals() override;

  private:
    std::filesystem::path root_;
    HwmonEnableState enableState_;
    HwmonFanLimits limits_;
    std::shared_ptr<HwmonModes> modes_;
};

}  // namespace vtl
