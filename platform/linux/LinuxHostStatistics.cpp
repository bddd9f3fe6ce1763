/*
 * Turns /proc/stat into four tick counters per online CPU and /proc/meminfo into page counts.
 * `processorLoadInfo` parses under `statMutex_` into the scratch `readCpus_`, and swaps it into
 * `cpus_` only when the list of CPU numbers changed, bumping `generation_` so callers can tell
 * their per-CPU history no longer lines up. The text of each failure is kept under that source's
 * own mutex for the `...Failure` accessors.
 */
#include "platform/linux/LinuxHostStatistics.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/linux/SysFs.h"

namespace vtl {

namespace {

// Parses one unsigned decimal after optional spaces; advances `p`.
bool nextNumber(const char*& p, const char* end, std::uint64_t& out) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // A non-digit stops the row, so the count of numbers parsed tells how many fields the kernel
    // gave.
    auto [q, ec] = std::from_chars(p, end, out);
    if (ec != std::errc()) return false;
    p = q;
    return true;
}

}  // namespace

LinuxHostStatistics::LinuxHostStatistics(std::filesystem::path root, std::shared_ptr<LinuxMeminfo> meminfo)
    : stat_(sysfs::under(root, "/proc/stat")),
      meminfo_(meminfo ? std::move(meminfo) : std::make_shared<LinuxMeminfo>(sysfs::under(root, "/proc/meminfo"))) {
    // If `sysconf` fails, the 4096 default stays.
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = std::uint64_t(page);
}

bool LinuxHostStatistics::parseProcStat(std::string_view text, std::vector<std::uint32_t>& info,
                                        std::vector<int>& cpus) {
    info.clear();
    cpus.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Only "cpuN" rows count; the total row "cpu " fails because its fourth character is a
        // space.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
            // The per-CPU rows come first after the total; stop at the first other line.
            if (!cpus.empty()) break;
            continue;
        }
        const char* p = line.data() + 3;
        const char* end = line.data() + line.size();
        int cpu = 0;
        auto [q, ec] = std::from_chars(p, end, cpu);
        // `from_chars` into an int accepts a minus sign, so a negative number is rejected here.
        if (ec != std::errc() || cpu < 0) continue;
        p = q;
        // user nice system idle iowait irq softirq steal (older kernels stop early).
        std::uint64_t f[8] = {};
        int n = 0;
        while (n < 8 && nextNumber(p, end, f[n])) ++n;
        // A row needs at least user, nice, system and idle; missing later fields stay 0.
        if (n < 4) continue;
        // Counters are kept modulo 2^32; the usage computation handles the wrap.
        info.push_back(std::uint32_t(f[0]));
        info.push_back(std::uint32_t(f[2] + f[5] + f[6] + f[7]));
        info.push_back(std::uint32_t(f[3] + f[4]));
        info.push_back(std::uint32_t(f[1]));
        cpus.push_back(cpu);
    }
    return !cpus.empty();
}

KernReturn LinuxHostStatistics::processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) {
    std::lock_guard lock(statMutex_);
    cpuCount = 0;
    info.clear();
    const auto text = stat_.read();
    if (!text) {
        statFailure_ = stat_.failure();
        return kKernFailure;
    }
    // Reusing `readCpus_` as scratch avoids a new allocation on each read; the swap below hands
    // the old buffer back as the next scratch.
    if (!parseProcStat(*text, info, readCpus_)) {
        info.clear();
        statFailure_ = "no per-CPU rows";
        return kKernFailure;
    }
    // The generation moves only when the set or order of CPU numbers differs, such as when a CPU
    // goes offline.
    if (readCpus_ != cpus_) {
        cpus_.swap(readCpus_);
        ++generation_;
    }
    cpuCount = std::uint32_t(cpus_.size());
    return kKernSuccess;
}

std::string LinuxHostStatistics::processorLoadFailure() const {
    std::lock_guard lock(statMutex_);
    return statFailure_;
}

std::string LinuxHostStatistics::vmStatisticsFailure() const {
    std::lock_guard lock(meminfoMutex_);
    return meminfoFailure_;
}

std::uint64_t LinuxHostStatistics::processorSetGeneration() const {
    std::lock_guard lock(statMutex_);
    return generation_;
}

bool LinuxHostStatistics::vmStatistics(const LinuxMeminfo::Values& m, std::uint64_t pageSize, VMStatistics64& out) {
    if (!m.memTotal || !m.memFree || !m.memAvailable || pageSize == 0) return false;
    // Truncates: with 4096-byte pages, 6000000 kB gives 1500000 pages.
    auto pages = [&](std::uint64_t kb) { return kb * 1024 / pageSize; };
    auto kb = [](const std::optional<std::uint64_t>& v) { return v.value_or(0); };
    // Free and available are capped at the total, so the subtractions below cannot wrap around.
    const std::uint64_t totalKb = *m.memTotal, freeKb = std::min(*m.memFree, totalKb),
                        availKb = std::min(*m.memAvailable, totalKb);
    const std::uint64_t used = pages(totalKb - availKb);
    const std::uint64_t wired =
        std::min(pages(kb(m.unevictable) + kb(m.kernelStack) + kb(m.pageTables) + kb(m.sUnreclaim)), used);
    // Wired is capped at used and compressed at what is left, so active is never negative.
    const std::uint64_t compressed = std::min(pages(kb(m.zswap)), used - wired);
    out = VMStatistics64{};
    out.wireCount = wired;
    out.compressorPageCount = compressed;
    out.activeCount = used - wired - compressed;
    // Inactive is 0 when MemAvailable does not exceed MemFree.
    out.inactiveCount = availKb > freeKb ? pages(availKb - freeKb) : 0;
    out.freeCount = pages(freeKb);
    out.speculativeCount = 0;
    return true;
}

KernReturn LinuxHostStatistics::vmStatistics64(VMStatistics64& out) {
    // The memory engine's first question of a tick: the reading the swap figure and the
    // pressure poll then share.
    const auto values = meminfo_->readFresh();
    const bool ok = values && vmStatistics(*values, pageSize_, out);
    if (!ok) {
        std::lock_guard lock(meminfoMutex_);
        // The two texts tell a failed read apart from a file that lacks one of the required
        // fields.
        meminfoFailure_ = values ? "no MemTotal, MemFree or MemAvailable" : meminfo_->failure();
    }
    return ok ? kKernSuccess : kKernFailure;
}

KernReturn LinuxHostStatistics::pageSize(std::uint64_t& out) {
    out = pageSize_;
    return kKernSuccess;
}

}  // namespace vtl
