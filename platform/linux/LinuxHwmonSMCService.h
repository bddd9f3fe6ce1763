#pragma once
// The SMC user client over hwmon. Where the applesmc driver exists, its temperatures (under
// their SMC key names) and fans are offered as SMC keys; otherwise the fans of generic hwmon
// chips are offered as "F<i>Ac/Tg/Mn/Mx/Md". Without either there is no service to open.
// Everything is read under a root folder (fixture trees in tests).
#include <filesystem>

#include "platform/SMCService.h"
#include "platform/linux/HwmonEnableState.h"

namespace vtl {

class LinuxHwmonSMCService final : public SMCService {
  public:
    // `enableStateFolder`: where each generic chip's pre-forcing pwm*_enable value is kept.
    explicit LinuxHwmonSMCService(std::filesystem::path root,
                                  std::filesystem::path enableStateFolder = HwmonEnableState::kDefaultFolder)
        : root_(std::move(root)), enableState_(std::move(enableStateFolder)) {}

    std::vector<std::string> serviceNames() const override;
    // Takes the key table from the hwmon tree as it is now; values are read live on each call.
    std::unique_ptr<SMCConnection> open(std::string_view serviceName) override;

  private:
    std::filesystem::path root_;
    HwmonEnableState enableState_;
};

}  // namespace vtl
