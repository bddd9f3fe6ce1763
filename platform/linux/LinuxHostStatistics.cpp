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
    auto [q, ec] = std::from_chars(p, end, out);
    if (ec != std::errc()) return false;
    p = q;
    return true;
}

}  // namespace

LinuxHostStatistics::LinuxHostStatistics(std::filesystem::path root)
    : statPath_(sysfs::under(root, "/proc/stat")), meminfoPath_(sysfs::under(root, "/proc/meminfo")) {
    std::vector<int> possible;
    if (auto text = sysfs::readLine(sysfs::under(root, "/sys/devices/system/cpu/possible")))
        possible = sysfs::parseCpuList(*text);
    std::sort(possible.begin(), possible.end());
    possible.erase(std::unique(possible.begin(), possible.end()), possible.end());
    if (!possible.empty() && possible.back() < 65536) {
        rowOfCpu_.assign(std::size_t(possible.back()) + 1, -1);
        for (std::size_t i = 0; i < possible.size(); ++i) rowOfCpu_[std::size_t(possible[i])] = int(i);
        rows_ = std::uint32_t(possible.size());
    }
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = std::uint64_t(page);
}

bool LinuxHostStatistics::parseProcStat(std::string_view text, const std::vector<int>& rowOfCpu, std::uint32_t rows,
                                        std::vector<std::uint32_t>& info) {
    info.assign(std::size_t(rows) * 4, 0);
    bool any = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
            // The per-CPU rows come first after the total; stop at the first other line.
            if (any) break;
            continue;
        }
        const char* p = line.data() + 3;
        const char* end = line.data() + line.size();
        std::uint64_t cpu = 0;
        auto [q, ec] = std::from_chars(p, end, cpu);
        if (ec != std::errc()) continue;
        p = q;
        // user nice system idle iowait irq softirq steal (older kernels stop early).
        std::uint64_t f[8] = {};
        int n = 0;
        while (n < 8 && nextNumber(p, end, f[n])) ++n;
        if (n < 4 || cpu >= rowOfCpu.size() || rowOfCpu[cpu] < 0) continue;
        std::size_t r = std::size_t(rowOfCpu[cpu]) * 4;
        // Counters are kept modulo 2^32; the usage computation handles the wrap.
        info[r] = std::uint32_t(f[0]);
        info[r + 1] = std::uint32_t(f[2] + f[5] + f[6] + f[7]);
        info[r + 2] = std::uint32_t(f[3] + f[4]);
        info[r + 3] = std::uint32_t(f[1]);
        any = true;
    }
    return any;
}

KernReturn LinuxHostStatistics::processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) {
    std::lock_guard lock(statMutex_);
    cpuCount = 0;
    info.clear();
    if (rows_ == 0 || !sysfs::readInto(statPath_, statBuffer_)) return kKernFailure;
    if (!parseProcStat(statBuffer_, rowOfCpu_, rows_, info)) {
        info.clear();
        return kKernFailure;
    }
    cpuCount = rows_;
    return kKernSuccess;
}

bool LinuxHostStatistics::parseMeminfo(std::string_view text, std::uint64_t pageSize, VMStatistics64& out) {
    struct Field {
        std::string_view key;
        std::optional<std::uint64_t> kb;
    };
    enum { total, free, available, unevictable, kernelStack, pageTables, sUnreclaim, zswap, count };
    Field fields[count] = {{"MemTotal", {}},    {"MemFree", {}},    {"MemAvailable", {}}, {"Unevictable", {}},
                           {"KernelStack", {}}, {"PageTables", {}}, {"SUnreclaim", {}},   {"Zswap", {}}};
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        for (auto& f : fields) {
            if (f.key != key) continue;
            const char* p = line.data() + colon + 1;
            std::uint64_t v = 0;
            if (nextNumber(p, line.data() + line.size(), v)) f.kb = v;
            break;
        }
    }
    if (!fields[total].kb || !fields[free].kb || !fields[available].kb || pageSize == 0) return false;
    auto pages = [&](std::uint64_t kb) { return kb * 1024 / pageSize; };
    auto kb = [&](int i) { return fields[i].kb.value_or(0); };
    const std::uint64_t totalKb = kb(total), freeKb = std::min(kb(free), totalKb),
                        availKb = std::min(kb(available), totalKb);
    const std::uint64_t used = pages(totalKb - availKb);
    const std::uint64_t wired =
        std::min(pages(kb(unevictable) + kb(kernelStack) + kb(pageTables) + kb(sUnreclaim)), used);
    const std::uint64_t compressed = std::min(pages(kb(zswap)), used - wired);
    out = VMStatistics64{};
    out.wireCount = wired;
    out.compressorPageCount = compressed;
    out.activeCount = used - wired - compressed;
    out.inactiveCount = availKb > freeKb ? pages(availKb - freeKb) : 0;
    out.freeCount = pages(freeKb);
    out.speculativeCount = 0;
    return true;
}

KernReturn LinuxHostStatistics::vmStatistics64(VMStatistics64& out) {
    std::lock_guard lock(memMutex_);
    if (!sysfs::readInto(meminfoPath_, memBuffer_)) return kKernFailure;
    return parseMeminfo(memBuffer_, pageSize_, out) ? kKernSuccess : kKernFailure;
}

KernReturn LinuxHostStatistics::pageSize(std::uint64_t& out) {
    out = pageSize_;
    return kKernSuccess;
}

}  // namespace vtl
