/*
 * Simulates per-CPU tick counters and memory statistics for kCpuCount processors. Counters advance
 * lazily: each load query or pin adds the ticks for the time since the previous one, split by the
 * modelled or pinned load, so the number of queries does not change the totals. Memory figures
 * come from fixed shares of the total page count with a slowly varying active share, unless a test
 * sets them. setFailure makes either query return its code.
 */
#include "platform/sim/SimulatedHostStatistics.h"

#include <algorithm>
#include <cmath>

namespace vtl::sim {

namespace {

// One second at load 0.5 adds 50 busy ticks and 50 idle ticks.
constexpr double kTicksPerSecond = 100.0;

double secondsOf(TimePoint t) { return toSeconds(t.time_since_epoch()); }

}  // namespace

SimulatedHostStatistics::SimulatedHostStatistics(const Clock& clock) : clock_(clock), last_(clock.continuousNow()) {
    // A machine that has been up for a while.
    for (int i = 0; i < kCpuCount; ++i) {
        user_[std::size_t(i)] = 40'000.0 + 1'000.0 * i;
        system_[std::size_t(i)] = 15'000.0;
        idle_[std::size_t(i)] = 400'000.0;
        nice_[std::size_t(i)] = 500.0;
    }
}

double SimulatedHostStatistics::modelLoad(int cpu, double seconds) {
    // Efficiency cores carry the steady background work, performance cores come in bursts.
    bool efficiency = cpu < kEfficiencyCores;
    double base = efficiency ? 0.35 : 0.12;
    double swing = efficiency ? 0.15 : 0.25;
    // Efficiency cores run at 0.35±0.15 with a period of 2π·9 s, and performance cores at
    // 0.12±0.25, which the clamp cuts off at 0 during the low part of each swing; the cpu·0.7
    // phase keeps the cores out of step.
    double v = base + swing * std::sin(seconds / (efficiency ? 9.0 : 5.0) + cpu * 0.7);
    return std::clamp(v, 0.0, 1.0);
}

void SimulatedHostStatistics::advance() {
    TimePoint now = clock_.continuousNow();
    double t0 = secondsOf(last_), t1 = secondsOf(now);
    // If the clock has not moved forward, nothing is added and last_ stays as it is.
    if (t1 <= t0) return;
    last_ = now;
    double ticks = (t1 - t0) * kTicksPerSecond;
    for (int i = 0; i < kCpuCount; ++i) {
        auto k = std::size_t(i);
        // The load is sampled once, at the interval's midpoint, so a long gap between queries is
        // approximated by a single value.
        double load = pinned_[k] ? std::clamp(*pinned_[k], 0.0, 1.0) : modelLoad(i, (t0 + t1) / 2);
        double busy = load * ticks;
        // Busy ticks are split 70/25/5 among user, system and nice.
        user_[k] += busy * 0.7;
        system_[k] += busy * 0.25;
        nice_[k] += busy * 0.05;
        idle_[k] += ticks - busy;
    }
}

KernReturn SimulatedHostStatistics::processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) {
    std::lock_guard lock(mutex_);
    // Outputs are reset first, so a failing call leaves zero CPUs and an empty array.
    cpuCount = 0;
    info.clear();
    if (processorResult_ != kKernSuccess) return processorResult_;
    advance();
    cpuCount = kCpuCount;
    // Four counters per CPU, in the order user, system, idle, nice.
    info.resize(std::size_t(kCpuCount) * 4);
    for (std::size_t k = 0; k < std::size_t(kCpuCount); ++k) {
        // The value is rounded, then only its low 32 bits are kept, so counters wrap the way
        // 32-bit tick counters do.
        auto wrap = [](double v) { return std::uint32_t(std::uint64_t(std::llround(v))); };
        info[4 * k] = wrap(user_[k]);
        info[4 * k + 1] = wrap(system_[k]);
        info[4 * k + 2] = wrap(idle_[k]);
        info[4 * k + 3] = wrap(nice_[k]);
    }
    return kKernSuccess;
}

KernReturn SimulatedHostStatistics::vmStatistics64(VMStatistics64& out) {
    std::lock_guard lock(mutex_);
    if (vmResult_ != kKernSuccess) return vmResult_;
    if (vm_) {
        out = *vm_;
        return kKernSuccess;
    }
    // 32 GiB in 16 KiB pages; the active share breathes slowly with the clock.
    const std::uint64_t total = kMemoryBytes / kPageSize;
    double t = secondsOf(clock_.continuousNow());
    double activeShare = 0.38 + 0.06 * std::sin(t / 30.0);
    out = VMStatistics64{};
    // The fixed shares add up to 44 percent and the active share runs from 32 to 44 percent, so
    // free pages come to between about 12 and 24 percent of the total.
    out.activeCount = std::uint64_t(double(total) * activeShare);
    out.wireCount = total * 14 / 100;
    out.compressorPageCount = total * 6 / 100;
    out.inactiveCount = total * 22 / 100;
    out.speculativeCount = total * 2 / 100;
    std::uint64_t used =
        out.activeCount + out.wireCount + out.compressorPageCount + out.inactiveCount + out.speculativeCount;
    // Keeps the unsigned subtraction from wrapping if the sum ever reaches the total.
    out.freeCount = used < total ? total - used : 0;
    return kKernSuccess;
}

KernReturn SimulatedHostStatistics::pageSize(std::uint64_t& out) {
    out = kPageSize;
    return kKernSuccess;
}

void SimulatedHostStatistics::pinLoad(int cpu, std::optional<double> load) {
    std::lock_guard lock(mutex_);
    // CPU indices outside 0 to kCpuCount-1 are ignored.
    if (cpu < 0 || cpu >= kCpuCount) return;
    advance();  // ticks so far follow the old load
    pinned_[std::size_t(cpu)] = load;
}

void SimulatedHostStatistics::setVMStatistics(std::optional<VMStatistics64> stats) {
    std::lock_guard lock(mutex_);
    vm_ = stats;
}

void SimulatedHostStatistics::setFailure(KernReturn processorResult, KernReturn vmResult) {
    std::lock_guard lock(mutex_);
    processorResult_ = processorResult;
    vmResult_ = vmResult;
}

}  // namespace vtl::sim
