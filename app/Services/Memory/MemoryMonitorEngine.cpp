/*
 * Reads the system's memory statistics for MemoryMonitor. The constructor reads the total memory
 * size and the page size once. A failed or non-positive read keeps the defaults of 0 bytes and
 * 16384-byte pages. sample() reads the VM page counts and swap usage under a mutex, turns page
 * counts into bytes with the stored page size, and stamps the result with wall time. VM reads and
 * swap reads each have their own fault log, which is told of every success as well as every
 * failure.
 */
#include "Services/Memory/MemoryMonitorEngine.h"

#include <cerrno>

#include "Services/Readers/SysctlReader.h"

namespace vtl {

MemoryMonitorEngine::MemoryMonitorEngine(Runtime& rt, const SysctlProvider& sysctl, HostStatistics& host)
    : clock_(rt.clock),
      sysctl_(sysctl),
      host_(host),
      log_(rt.log.category("MemoryMonitor")),
      vmFault_(log_, rt.clock, host.vmStatisticsSource()),
      swapFault_(log_, rt.clock, "sysctl vm.swapusage"),
      queue_(rt.workers, rt.main, "MemoryMonitorEngine") {
    // A missing or non-positive size leaves totalBytes_ at 0; MemoryPressureService then treats
    // the used share as 0.
    if (auto size = SysctlReader::int64(sysctl, "hw.memsize"); size && *size > 0) totalBytes_ = std::uint64_t(*size);
    std::uint64_t page = 0;
    if (host.pageSize(page) == kKernSuccess && page > 0) pageSize_ = page;
}

std::optional<MemoryMonitorEngine::SwapUsage> MemoryMonitorEngine::readSwapUsage() {
    // errno is cleared first so a stale value is never reported; a failure that leaves it unset is
    // logged as ENOENT.
    errno = 0;
    auto swap = SysctlReader::swapUsage(sysctl_);
    if (!swap) {
        swapFault_.failed("sysctl vm.swapusage failed: errno={}", errno != 0 ? errno : ENOENT);
        return std::nullopt;
    }
    swapFault_.succeeded();
    return SwapUsage{swap->used, swap->total};
}

std::optional<MemoryStats> MemoryMonitorEngine::sample(MemoryStats::Pressure currentPressure) {
    // Callers may run sample() on the engine's queue or in their own worker job; the lock keeps
    // those calls one at a time.
    std::lock_guard lock(sampling_);
    VMStatistics64 vm;
    if (KernReturn kr = host_.vmStatistics64(vm); kr != kKernSuccess) {
        // The file and the error where the source tells them, else the call's result.
        if (const std::string why = host_.vmStatisticsFailure(); !why.empty()) {
            vmFault_.failed("Could not read {}: {}", host_.vmStatisticsSource(), why);
        } else {
            vmFault_.failed("{} failed: kr={}", host_.vmStatisticsSource(), kr);
        }
        return std::nullopt;
    }
    vmFault_.succeeded();
    // Unknown, not zero, when it cannot be read.
    const auto swap = readSwapUsage();
    const std::uint64_t page = pageSize_;
    MemoryStats s;
    s.totalBytes = totalBytes_;
    // Used counts active, wired and compressed pages; inactive pages count as neither used nor
    // free. With 16384-byte pages, 1000 active, 500 wired and 100 compressed give 1600 × 16384 =
    // 26,214,400 used bytes.
    s.usedBytes = (vm.activeCount + vm.wireCount + vm.compressorPageCount) * page;
    s.freeBytes = (vm.freeCount + vm.speculativeCount) * page;
    s.activeBytes = vm.activeCount * page;
    s.wiredBytes = vm.wireCount * page;
    s.inactiveBytes = vm.inactiveCount * page;
    s.compressedBytes = vm.compressorPageCount * page;
    s.pressure = currentPressure;
    if (swap) {
        s.swapUsedBytes = swap->used;
        s.swapTotalBytes = swap->total;
    }
    s.timestamp = clock_.wallNow();
    return s;
}

}  // namespace vtl
