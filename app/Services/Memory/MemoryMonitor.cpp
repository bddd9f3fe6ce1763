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

// A due pressure poll reads in the sample's job, after the page counts, whose reading of
// /proc/meminfo it shares: no wake-up and no hand-off of its own.
MemoryMonitor::Sample MemoryMonitor::beginSample() { return Sample{pressure.value(), source_.takeDuePoll(), {}}; }

void MemoryMonitor::read(Sample& sample) {
    sample.reading = engine_.sample(sample.current);
    if (sample.pressurePoll) sample.pressurePoll->read();
}

void MemoryMonitor::publish(Sample& sample) {
    if (sample.pressurePoll) sample.pressurePoll->deliver();
    // A failed read is no reading: the memory is unknown until a read works again.
    if (sample.reading) {
        latest.send(std::move(sample.reading));
    } else if (latest.value()) {
        latest.set(std::nullopt);
    }
}

Task<void> MemoryMonitor::refresh() {
    Sample sample = beginSample();
    co_await engine_.queue().run([this, &sample] { read(sample); });
    publish(sample);
}

}  // namespace vtl
