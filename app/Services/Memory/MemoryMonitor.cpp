#include "Services/Memory/MemoryMonitor.h"

#include "platform/Platform.h"

namespace vtl {

MemoryMonitor::MemoryMonitor(Runtime& rt, Platform& platform)
    : MemoryMonitor(rt, *platform.sysctl, *platform.host, *platform.pressure) {}

MemoryMonitor::MemoryMonitor(Runtime& rt, const SysctlProvider& sysctl, HostStatistics& host,
                             MemoryPressureSource& source)
    : log_(rt.log.category("MemoryMonitor")), engine_(rt, sysctl, host) {
    startPressureMonitoring(source);
}

MemoryMonitor::~MemoryMonitor() {
    pressureSource_.cancel();
    self_.reset();
}

MemoryStats::Pressure MemoryMonitor::level(unsigned events) {
    if (events & MemoryPressureSource::critical) return MemoryStats::Pressure::critical;
    if (events & MemoryPressureSource::warning) return MemoryStats::Pressure::warning;
    return MemoryStats::Pressure::normal;
}

void MemoryMonitor::startPressureMonitoring(MemoryPressureSource& source) {
    auto weak = self_.weak();
    pressureSource_ = source.start([weak](unsigned events) {
        if (auto* self = weak.get()) self->pressure.set(level(events));
    });
}

Task<void> MemoryMonitor::refresh() {
    const auto current = pressure.value();
    MemoryMonitorEngine* engine = &engine_;
    auto reading = co_await engine_.queue().run([engine, current] { return engine->sample(current); });
    if (reading) latest.send(std::move(reading));
}

}  // namespace vtl
