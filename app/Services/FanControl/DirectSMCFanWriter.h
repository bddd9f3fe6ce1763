#pragma once
// Writes fan keys to the SMC from the application's own process. Where the system refuses an
// unprivileged process, writes come back notPermitted while reads keep working. Main thread only.
#include <memory>
#include <vector>

#include "Services/FanControl/FanControlWriter.h"
#include "platform/SMCService.h"
#include "shared/SMCKeyAccess.h"

namespace vtl {

class DirectSMCFanWriter final : public FanControlWriter {
  public:
    // Nothing when the SMC's user client cannot be opened.
    static std::unique_ptr<DirectSMCFanWriter> make(SMCService& service);
    explicit DirectSMCFanWriter(std::unique_ptr<SMCKeyAccess> access) : access_(std::move(access)) {}

    int fanCount() override;
    std::optional<double> readRPM(std::string_view key) override;
    // Made at once: `answered` is never called.
    FanWriteResult writeByte(std::string_view key, std::uint8_t value, Answered answered = {}) override;
    FanWriteResult writeRPM(std::string_view key, double rpm, Answered answered = {}) override;

    const SMCKeyAccess::KeyInfoCache& keyInfoCache() const { return access_->keyInfoCache(); }

  private:
    FanWriteResult write(std::uint32_t code, const SMCKeyAccess::KeyInfo& info,
                         const std::vector<std::uint8_t>& payload);

    std::unique_ptr<SMCKeyAccess> access_;
};

}  // namespace vtl
