#include "Services/GPU/GPUMonitor.h"

#include "platform/Platform.h"

namespace vtl {

GPUMonitor::GPUMonitor(Runtime& rt, Platform& platform) : GPUMonitor(rt, *platform.registry) {}

GPUMonitor::GPUMonitor(Runtime& rt, const IORegistry& registry)
    : log_(rt.log.category("GPUMonitor")), engine_(rt, registry) {}

Task<void> GPUMonitor::refresh() {
    GPUMonitorEngine* engine = &engine_;
    auto reading = co_await engine_.queue().run([engine] { return engine->sample(); });
    if (reading) {
        latest.send(std::move(reading));
        isAvailable.set(true);
    } else if (!hasSampledOnce_) {
        isAvailable.set(false);
        log_.error("GPU PerformanceStatistics unavailable; disabling GPU tile");
    }
    hasSampledOnce_ = true;
}

}  // namespace vtl
