#include "Services/CPU/CPUMonitorEngine.h"

namespace vtl {

CPUMonitorEngine::CPUMonitorEngine(Runtime& rt, HostStatistics& host, CoreLayout layout, LayoutDetector redetect)
    : clock_(rt.clock),
      host_(host),
      log_(rt.log.category("CPUMonitor")),
      readFault_(log_, rt.clock, host.processorLoadSource()),
      countsFault_(log_, rt.clock, "host_processor_info counts"),
      layout_(std::move(layout)),
      redetect_(std::move(redetect)),
      queue_(rt.workers, rt.main, "CPUMonitorEngine") {}

std::optional<RawCPUSample> CPUMonitorEngine::readRawSample() {
    std::uint32_t cpuCount = 0;
    KernReturn kr = host_.processorLoadInfo(cpuCount, info_);
    if (kr != kKernSuccess || info_.empty()) {
        // The file and the error where the source tells them, else the call's result.
        if (const std::string why = host_.processorLoadFailure(); !why.empty()) {
            readFault_.failed("Could not read {}: {}", host_.processorLoadSource(), why);
        } else {
            readFault_.failed("{} failed: kr={}", host_.processorLoadSource(), kr);
        }
        return std::nullopt;
    }
    readFault_.succeeded();
    if (cpuCount == 0 || info_.size() < std::size_t(cpuCount) * 4) {
        countsFault_.failed("host_processor_info returned implausible counts: cpus={}, entries={}", cpuCount,
                            info_.size());
        return std::nullopt;
    }
    countsFault_.succeeded();
    RawCPUSample sample;
    sample.perCpu.reserve(cpuCount);
    for (std::size_t i = 0; i < cpuCount; ++i) {
        sample.perCpu.push_back(CPUTicks{info_[4 * i], info_[4 * i + 1], info_[4 * i + 2], info_[4 * i + 3]});
    }
    sample.timestamp = clock_.wallNow();
    return sample;
}

bool CPUMonitorEngine::lastReadFailed() const { return readFault_.isFailing() || countsFault_.isFailing(); }

void CPUMonitorEngine::takeLayoutAgain(std::size_t rows) {
    auto cpus = [this] { return std::size_t(layout_.pCoreCount) + std::size_t(layout_.eCoreCount); };
    if (rows != cpus())
        log_.notice("{} has {} CPU rows and the layout {} CPUs: taking the layout again", host_.processorLoadSource(),
                    rows, cpus());
    if (redetect_) {
        if (auto layout = redetect_()) layout_ = std::move(*layout);
    }
    if (rows == cpus()) return;
    // The kernel shows other CPUs than those online (a container's narrowed view): the rows
    // are measured as they come, as one cluster, rather than not at all.
    log_.notice("The layout still has {} CPUs: measuring the {} rows of {} as one cluster", cpus(), rows,
                host_.processorLoadSource());
    CoreLayout rowsOnly;
    rowsOnly.pCoreCount = int(rows);
    rowsOnly.pCoreMaxMHz = layout_.eCoreCount == 0 ? layout_.pCoreMaxMHz : std::nullopt;
    layout_ = std::move(rowsOnly);
}

std::optional<CPUStats> CPUMonitorEngine::nextSample() {
    std::lock_guard lock(sampling_);
    auto snapshot = readRawSample();
    if (!snapshot) return std::nullopt;
    const std::uint64_t set = host_.processorSetGeneration();
    const bool setChanged = lastSample_ && set != lastSet_;
    // Other CPUs now, or rows that do not match the layout's count (a CPU left between the
    // detection at start and the first read, a container's narrowed /proc/stat): the layout
    // is taken again, so that samples go on over the rows the kernel gives.
    const std::size_t rows = snapshot->perCpu.size();
    if (setChanged || rows != std::size_t(layout_.pCoreCount) + std::size_t(layout_.eCoreCount)) takeLayoutAgain(rows);
    if (!lastSample_ || setChanged) {
        lastSample_ = std::move(snapshot);
        lastSet_ = set;
        return std::nullopt;
    }
    // Too soon after the last sample for any tick: that one stays the start of the interval.
    if (CPUStats::lacksTicks(*snapshot, *lastSample_)) return std::nullopt;
    auto stats = CPUStats::make(*snapshot, *lastSample_, layout_);
    lastSample_ = std::move(snapshot);
    return stats;
}

}  // namespace vtl
