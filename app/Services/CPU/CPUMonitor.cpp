#include "Services/CPU/CPUMonitor.h"

#include <atomic>
#include <thread>

#include "Services/CPU/CPUClockMonitorEngine.h"
#include "Services/CPU/CPUCurrentClockEngine.h"
#include "platform/Platform.h"

namespace vtl {

CPUMonitor::CPUMonitor(Runtime& rt, Platform& platform) : rt_(rt), log_(rt.log.category("CPUMonitor")) {
    struct StartUp {
        std::optional<CoreLayout> layout;
        std::unique_ptr<ClockSource> clocks;
        std::atomic<bool> submitting{true};
        std::atomic<bool> ranHere{false};
    };
    auto found = std::make_shared<StartUp>();
    CPUMonitorEngine::LayoutDetector redetect = [&rt, &platform] {
        return CoreLayout::detect(*platform.sysctl, *platform.registry, rt.log);
    };
    const auto here = std::this_thread::get_id();
    rt.workers.submit([&rt, &platform, found, redetect, here, weak = self_.weak()] {
        found->layout = redetect();
        if (found->layout) {
            // The cluster clocks from performance-state residencies where the machine keeps
            // them, else from the CPUs' current clocks; a machine with neither has no clock source.
            found->clocks = CPUClockMonitorEngine::make(rt, platform.ioreport.get(), *found->layout);
            if (!found->clocks) found->clocks = CPUCurrentClockEngine::make(rt, platform.ioreport.get());
        }
        // Run inside submit() (workers that run inline): taken below, after the submit.
        if (found->submitting && std::this_thread::get_id() == here) {
            found->ranHere = true;
            return;
        }
        rt.main.post([&platform, found, redetect, weak] {
            if (CPUMonitor* self = weak.get())
                self->start(*platform.host, std::move(found->layout), redetect, std::move(found->clocks));
        });
    });
    found->submitting = false;
    if (found->ranHere) start(*platform.host, std::move(found->layout), redetect, std::move(found->clocks));
}

CPUMonitor::CPUMonitor(Runtime& rt, HostStatistics& host, std::optional<CoreLayout> layout,
                       CPUMonitorEngine::LayoutDetector redetect)
    : rt_(rt), log_(rt.log.category("CPUMonitor")) {
    start(host, std::move(layout), std::move(redetect), nullptr);
}

void CPUMonitor::start(HostStatistics& host, std::optional<CoreLayout> layout,
                       CPUMonitorEngine::LayoutDetector redetect, std::unique_ptr<ClockSource> clocks) {
    layout_ = std::move(layout);
    if (layout_) {
        engine_ = std::make_unique<CPUMonitorEngine>(rt_, host, *layout_, std::move(redetect));
        log_.info("CPUMonitor ready — {} P-cores, {} E-cores", layout_->pCoreCount, layout_->eCoreCount);
        if (clocks) setClockSource(std::move(clocks));
    } else {
        log_.error("CPUMonitor disabled — could not detect core layout (non-Apple-Silicon?)");
    }
}

Task<std::optional<CPUStats>> CPUMonitor::sampleUsage() {
    CPUMonitorEngine* engine = engine_.get();
    co_return co_await engine->queue().run([engine] { return engine->nextSample(); });
}

Task<std::optional<CPUMonitor::ClockReading>> CPUMonitor::sampleClock() {
    if (!engine_ || !clock_) return {};
    return clock_->nextSample();
}

std::optional<CPUStats> CPUMonitor::readUsage() { return engine_ ? engine_->nextSample() : std::nullopt; }

Task<void> CPUMonitor::refresh() {
    if (!engine_) co_return;
    // Both samples start before either is awaited, so they run side by side.
    auto usageTask = sampleUsage();
    auto clockTask = sampleClock();
    auto usage = co_await usageTask;
    std::optional<ClockReading> clock;
    if (clockTask.valid()) clock = co_await clockTask;  // also when usage failed: the clock still advances
    publish(std::move(usage), std::move(clock));
}

void CPUMonitor::markOld() {
    if (latest.value()) latest.send(std::nullopt);
}

void CPUMonitor::publish(std::optional<CPUStats> usage, std::optional<ClockReading> clock) {
    if (!usage) {
        // A failed read is no reading: the usage is unknown until a read works again.
        if (engine_ && engine_->lastReadFailed() && latest.value()) latest.send(std::nullopt);
        return;
    }
    // The engine detected the layout again after a CPU went offline or came online.
    if (usage->layout != *layout_) {
        layout_ = usage->layout;
        log_.info("CPU layout changed — {} P-cores, {} E-cores", layout_->pCoreCount, layout_->eCoreCount);
    }
    if (clock) {
        usage->pCoreCurrentFrequencyMHz = clock->pCoreMHz;
        usage->eCoreCurrentFrequencyMHz = clock->eCoreMHz;
        usage->timestamp = clock->timestamp;
    }
    latest.send(std::move(usage));
}

}  // namespace vtl
