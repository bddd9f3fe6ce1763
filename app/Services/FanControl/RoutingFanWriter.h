#pragma once
// The fan controller's writer: writes travel to the privileged helper while it is enabled (or
// holds its connection without answering); reads always go straight to the SMC. A write to the
// helper is `sent`, and done only once the helper says so. Only the simulated Mac, whose SMC takes privileged
// writes itself, writes fan keys from the application's own process: on Linux a fan forced
// without the helper would have no lease behind it, so such a write is refused here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/FanControl/DirectSMCFanWriter.h"
#include "Services/FanControl/FanControlWriter.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "platform/async/Executor.h"
#include "platform/async/SelfAnchor.h"

namespace vtl {

class RoutingFanWriter final : public FanControlWriter {
  public:
    // A write the helper answered with a failure, or never answered.
    using LateFailure = FanWriteAnswer;
    // The write was for the helper, but there is no open connection to it.
    static constexpr std::int32_t kHelperUnreachable = -536870163;  // "not responding"

    // `direct` may be absent (no SMC). `directWrites`: whether the application may write fan
    // keys itself when the helper is not the route.
    RoutingFanWriter(Executor& main, std::unique_ptr<DirectSMCFanWriter> direct,
                     std::shared_ptr<FanHelperInstaller> installer, bool directWrites);
    ~RoutingFanWriter() override;

    int fanCount() override;
    std::optional<double> readRPM(std::string_view key) override;
    FanWriteResult writeByte(std::string_view key, std::uint8_t value, Answered answered = {}) override;
    // The helper takes whole RPM: the speed goes there rounded half away from zero.
    FanWriteResult writeRPM(std::string_view key, double rpm, Answered answered = {}) override;

    // Main thread; called once per failure of a write sent without an `answered` of its own.
    std::function<void(const LateFailure&)> onAsyncError;

    // Whether writes go to the helper now.
    bool routesToHelper() const;
    // Calls `done` on the main thread once every write sent to the helper so far has been
    // answered (at once when none is waiting).
    void whenSettled(std::function<void()> done);
    std::size_t pendingHelperWrites() const { return pending_; }

    const std::shared_ptr<FanHelperInstaller>& installer() const { return installer_; }
    DirectSMCFanWriter* direct() const { return direct_.get(); }

  private:
    // Nothing: the helper is not the route.
    std::optional<FanWriteResult> writeToHelper(std::string_view key, std::int64_t value, bool isFloat,
                                                Answered answered);
    void settled();

    Executor& main_;
    std::unique_ptr<DirectSMCFanWriter> direct_;
    std::shared_ptr<FanHelperInstaller> installer_;
    bool directWrites_;
    std::size_t pending_ = 0;
    std::vector<std::function<void()>> whenSettled_;
    SelfAnchor<RoutingFanWriter> self_{this};
};

}  // namespace vtl
