/*
 * Builds and drives a cluster-clock source from IOReport residency samples. make checks for
 * frequency step tables, an IOReport handle and a subscription; each nextSample hops to the serial
 * queue, diffs the new sample against the one kept from the previous call, and turns the delta
 * into per-cluster MHz through IOReportBridge.
 */
#include "Services/CPU/CPUClockMonitorEngine.h"

namespace vtl {

std::unique_ptr<CPUClockMonitorEngine> CPUClockMonitorEngine::make(Runtime& rt, IOReport* ioreport,
                                                                   const CoreLayout& layout) {
    // Without step tables there are no frequencies to weigh residencies by; one cluster with steps
    // is enough.
    if (layout.pCoreFrequencyStepsMHz.empty() && layout.eCoreFrequencyStepsMHz.empty()) return nullptr;
    if (!ioreport) {
        rt.log.category("IOReportBridge").notice("libIOReport.dylib unavailable");
        return nullptr;
    }
    auto subscription = IOReportBridge(*ioreport).makeCPUFrequencySubscription();
    if (!subscription) return nullptr;
    return std::make_unique<CPUClockMonitorEngine>(rt, std::move(subscription), layout);
}

CPUClockMonitorEngine::CPUClockMonitorEngine(Runtime& rt, std::unique_ptr<IOReport::Subscription> subscription,
                                             CoreLayout layout)
    : clock_(rt.clock),
      log_(rt.log.category("CPUClockMonitor")),
      subscription_(std::move(subscription)),
      layout_(std::move(layout)),
      queue_(rt.workers, rt.main, "CPUClockMonitorEngine") {}

std::optional<ClusterClockSample> CPUClockMonitorEngine::nextSampleNow() {
    auto current = subscription_->createSamples();
    // A failed read keeps the old baseline, so the next good read measures from it across the gap.
    if (!current) return std::nullopt;
    // The first good sample only becomes the baseline: calls at t0, t1 and t2 yield nothing, then
    // t0 to t1, then t1 to t2.
    if (!lastSample_) {
        lastSample_ = std::move(current);
        return std::nullopt;
    }
    auto delta = IOReport::createSamplesDelta(*lastSample_, *current);
    // The baseline advances even when the delta fails, so a bad interval is dropped rather than
    // merged into the next one.
    lastSample_ = std::move(current);
    if (!delta) return std::nullopt;
    auto sample = IOReportBridge::clusterClockSample(*delta, layout_, clock_.wallNow());
    if (!sample) log_.debug("IOReport delta contained no CPU clock sample");
    return sample;
}

Task<std::optional<CPUMonitor::ClockReading>> CPUClockMonitorEngine::nextSample() {
    // The lambda captures this, so the engine must outlive the awaited task.
    auto sample = co_await queue_.run([this] { return nextSampleNow(); });
    if (!sample) co_return std::nullopt;
    co_return CPUMonitor::ClockReading{sample->pCoreMHz, sample->eCoreMHz, sample->timestamp};
}

}  // namespace vtl
