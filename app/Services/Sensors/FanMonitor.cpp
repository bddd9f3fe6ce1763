#include "Services/Sensors/FanMonitor.h"

#include <fmt/format.h>

#include "platform/Platform.h"
#include "platform/SMCBlockLayout.h"
#include "platform/SMCFanKeys.h"

namespace vtl {

FanMonitor::FanMonitor(Runtime& rt, Platform& platform) : FanMonitor(rt, platform.smc.get()) {}

FanMonitor::FanMonitor(Runtime& rt, SMCService* service)
    : clock_(rt.clock), log_(rt.log.category("FanMonitor")), sampler_(rt.workers, rt.main, rt.clock) {
    latest.set(FanStats::empty(clock_));
    if (service) bridge_ = SMCFanBridge::open(*service);
    if (!bridge_) log_.notice("SMC fan bridge unavailable — fan stats will stay empty");
}

Task<void> FanMonitor::refresh() {
    if (!bridge_) co_return;
    auto stats = co_await sampler_.read([this] { return read(); });
    if (stats) {
        latest.set(std::move(*stats));
    } else if (sampler_.isStale.value()) {
        // Still out, and overdue: the fans are still there, their speeds no longer known.
        FanStats unknown = latest.value().withSpeedsUnknown();
        if (unknown != latest.value()) latest.set(std::move(unknown));
    }
}

FanStats FanMonitor::read() {
    auto count = bridge_->readRaw("FNum");
    if (!count || count->empty() || (*count)[0] == 0) return FanStats::empty(clock_);
    const int n = (*count)[0];
    FanStats stats;
    for (int i = 0; i < n; ++i) {
        auto current = bridge_->readRPM(i, "Ac");
        if (!current) continue;
        auto target = bridge_->readRPM(i, "Tg");
        const std::string modeKey = smcfan::key(i, "Md").value_or("");
        // A chip keeps its last target once the fan is automatic again: no target then.
        if (target) {
            auto mode = bridge_->readRaw(modeKey, SMCFanBridge::typeUI8, 1);
            if (mode && !mode->empty() && (*mode)[0] == 0) target.reset();
        }
        auto minimum = bridge_->readRPM(i, "Mn");
        auto maximum = bridge_->readRPM(i, "Mx");
        auto zeroOrAbsent = [](const std::optional<int>& v) { return !v || *v == 0; };
        // A counted fan that reads 0 everywhere is not there.
        if (*current == 0 && zeroOrAbsent(target) && zeroOrAbsent(minimum) && zeroOrAbsent(maximum)) continue;
        // Controlled through its mode key, which the protocol must be able to name.
        auto modeInfo = bridge_->readKeyInfo(modeKey);
        const bool controllable =
            smcfan::controllable(i) && modeInfo && (modeInfo->attributes & smcblock::kAttributeWritable) != 0;
        stats.fans.push_back(FanReading{i, *current, target, minimum, maximum, controllable});
    }
    stats.timestamp = clock_.wallNow();
    return stats;
}

}  // namespace vtl
