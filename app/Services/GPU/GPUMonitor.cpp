/*
 * Runs each GPU sample on the engine's queue and turns the outcome into published state. A reading
 * is published and marks the GPU available. A miss on the very first refresh marks it unavailable.
 * A miss after a good reading clears the shown figures and is logged through the repeated-fault
 * log.
 */
#include "Services/GPU/GPUMonitor.h"

#include "platform/Platform.h"

namespace vtl {

GPUMonitor::GPUMonitor(Runtime& rt, Platform& platform) : GPUMonitor(rt, *platform.registry) {}

GPUMonitor::GPUMonitor(Runtime& rt, const IORegistry& registry)
    : log_(rt.log.category("GPUMonitor")), readFault_(log_, rt.clock, "GPU statistics"), engine_(rt, registry) {}

Task<void> GPUMonitor::refresh() {
    GPUMonitorEngine* engine = &engine_;
    auto reading = co_await engine_.queue().run([engine] { return engine->sample(); });
    if (reading) {
        latest.send(std::move(reading));
        isAvailable.set(true);
        readFault_.succeeded();
    } else if (!hasSampledOnce_) {
        isAvailable.set(false);
        log_.error("GPU PerformanceStatistics unavailable; disabling GPU tile");
    } else if (isAvailable.value()) {
        // A GPU read before that cannot be read now: its figures are unknown, not the last ones.
        readFault_.failed("Could not read the GPU statistics");
        if (latest.value()) latest.set(std::nullopt);
    }
    // Set after every outcome, so only the first refresh can ever take the unavailable branch.
    hasSampledOnce_ = true;
}

}  // namespace vtl
