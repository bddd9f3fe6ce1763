/*
 * Publishes the system thermal level. The constructor reads once synchronously and subscribes to
 * change notifications, which are posted to the main thread and reach the monitor through self_'s
 * weak handle. Both refresh and notifications go through sample, which reads through sampler_. A
 * notification that finds a read already out sets changePending_, so one more read follows once
 * that read returns.
 */
#include "Services/Sensors/ThermalMonitor.h"

#include <utility>

#include "platform/Platform.h"

namespace vtl {

ThermalMonitor::ThermalMonitor(Runtime& rt, Platform& platform) : ThermalMonitor(rt, platform.thermal.get()) {}

ThermalMonitor::ThermalMonitor(Runtime& rt, ThermalStateSource* source)
    : rt_(rt), source_(source), log_(rt.log.category("ThermalMonitor")), sampler_(rt.workers, rt.main, rt.clock) {
    // Read directly here, so latest holds a value before any sampled read.
    latest.set(read());
    if (source_) {
        auto weak = self_.weak();
        Executor& main = rt_.main;
        // The callback captures the weak handle and the executor rather than this, so a
        // notification arriving after destruction does nothing.
        observer_ = source_->observeThermalStateChange([weak, &main] {
            // May arrive on any thread; the published value is written on the main thread.
            main.post([weak] {
                if (auto* self = weak.get()) self->thermalStateDidChange();
            });
        });
    }
    log_.info("ThermalMonitor ready (initial={})", rawValue(latest.value().level));
}

ThermalMonitor::~ThermalMonitor() {
    // Cancelling first stops new notifications; resetting self_ afterwards makes any callback
    // already posted find no monitor.
    observer_.cancel();
    self_.reset();
}

ThermalStats::Level ThermalMonitor::level(int v) {
    switch (v) {
        case 1: return ThermalStats::Level::fair;
        case 2: return ThermalStats::Level::serious;
        case 3: return ThermalStats::Level::critical;
        // Any other value, including 0 and out-of-range numbers, maps to nominal.
        default: return ThermalStats::Level::nominal;
    }
}

ThermalStats ThermalMonitor::read() const {
    // No source reads as 0, which is nominal.
    int value = source_ ? source_->thermalState() : 0;
    return ThermalStats{level(value), rt_.clock.wallNow()};
}

Task<void> ThermalMonitor::refresh() { return sample(false); }

Task<void> ThermalMonitor::thermalStateDidChange() { return sample(true); }

Task<void> ThermalMonitor::sample(bool announced) {
    auto reading = co_await sampler_.read([this] { return read(); });
    // No reading means another read is still out.
    if (!reading) {
        // The read that is out may have begun before the change: read once more after it.
        if (announced) changePending_ = true;
        co_return;
    }
    latest.set(*reading);
    if (announced) log_.info("Thermal state → {}", rawValue(reading->level));
    // std::exchange clears the flag before the extra read starts; the task of that read is started
    // but not awaited.
    if (std::exchange(changePending_, false)) sample(true);
}

}  // namespace vtl
