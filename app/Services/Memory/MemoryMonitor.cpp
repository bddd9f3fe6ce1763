#include "Services/Memory/MemoryMonitor.h"

#include "platform/Platform.h"

namespace vtl {

MemoryMonitor::MemoryMonitor(Runtime& rt, Platform& platform)
    : MemoryMonitor(rt, *platform.sysctl, *platform.host, *platform.pressure) {}

MemoryMonitor::MemoryMonitor(Runtime& rt, const SysctlProvider& sysctl, HostStatistics& host,
                             MemoryPressureSource& source)
    : log_(rt.log.category("MemoryMonitor")), source_(source), engine_(rt, sysctl, host) {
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
    // A due pressure poll reads in this job, after the page counts, whose reading of
    // /proc/meminfo it shares: no wake-up and no hand-off of its own.
    std::unique_ptr<MemoryPressureSource::Poll> poll = source_.takeDuePoll();
    MemoryMonitorEngine* engine = &engine_;
    MemoryPressureSource::Poll* pressurePoll = poll.get();
    auto reading = co_await engine_.queue().run([engine, current, pressurePoll] {
        auto r = engine->sample(current);
        if (pressurePoll) pressurePoll->read();
        return r;
    });
    if (poll) poll->deliver();
    if (reading) latest.send(std::move(reading));
}

}  // namespace vtl
