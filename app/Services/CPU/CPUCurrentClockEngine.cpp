/*
 * Cluster clocks read as current values: make needs an IOReport handle that offers current clocks,
 * and each nextSample reads them on the serial queue and stamps them with the wall time.
 */
#include "Services/CPU/CPUCurrentClockEngine.h"

namespace vtl {

std::unique_ptr<CPUCurrentClockEngine> CPUCurrentClockEngine::make(Runtime& rt, IOReport* ioreport) {
    if (!ioreport) return nullptr;
    auto clocks = ioreport->currentClocks();
    if (!clocks) return nullptr;
    return std::make_unique<CPUCurrentClockEngine>(rt, std::move(clocks));
}

CPUCurrentClockEngine::CPUCurrentClockEngine(Runtime& rt, std::unique_ptr<IOReport::CurrentClocks> clocks)
    : clock_(rt.clock), clocks_(std::move(clocks)), queue_(rt.workers, rt.main, "CPUCurrentClockEngine") {}

Task<std::optional<CPUMonitor::ClockReading>> CPUCurrentClockEngine::nextSample() {
    // No baseline is kept: each read stands alone, so even the first call can yield a reading.
    auto reading = co_await queue_.run([this] { return clocks_->read(); });
    if (!reading) co_return std::nullopt;
    // Stamped when the coroutine resumes after the read.
    co_return CPUMonitor::ClockReading{reading->pMHz, reading->eMHz, clock_.wallNow()};
}

}  // namespace vtl
