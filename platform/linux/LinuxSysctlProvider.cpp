/*
 * Answers Mac-style sysctl names from files under root_. lookup compares the name against a fixed
 * set and sends each to one reader. The CPU answers all start from onlineCpus: performanceLevels
 * splits that list into big and small cores, and maxFrequencyHz finds the highest cpufreq limit in
 * a group of CPUs. Memory and swap come from the meminfo reader and the architecture from machine.
 * When a source is missing or unreadable, lookup returns nothing rather than a guess.
 */
#include "platform/linux/LinuxSysctlProvider.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/linux/DMI.h"
#include "platform/linux/SysFs.h"

namespace vtl {

std::vector<int> LinuxSysctlProvider::onlineCpus() const {
    // The list is read from the kernel's CPU list file and parsed by sysfs::parseCpuList.
    auto text = sysfs::readLine(sysfs::under(root_, "/sys/devices/system/cpu/online"));
    // Kernels built without CPU hot-plug may lack the file: every possible CPU is online.
    if (!text) text = sysfs::readLine(sysfs::under(root_, "/sys/devices/system/cpu/possible"));
    auto cpus = text ? sysfs::parseCpuList(*text) : std::vector<int>{};
    // Sorting and removing repeats lets performanceLevels binary-search this list, and lets
    // hw.logicalcpu count each CPU once. For example, {0,0,1} becomes {0,1}.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::vector<std::vector<int>> LinuxSysctlProvider::performanceLevels() const {
    // Only online CPUs have rows in the per-CPU statistics: a possible CPU that is offline (a
    // hot-plug slot, a core switched off) belongs to no level.
    auto cpus = onlineCpus();
    // With no known CPU there are no levels, so hw.nperflevels and every hw.perflevelN name answer
    // nothing.
    if (cpus.empty()) return {};
    auto isOnline = [&](int cpu) { return std::binary_search(cpus.begin(), cpus.end(), cpu); };

    // Intel hybrid: the PMU folders list the big and the small cores.
    auto core = sysfs::readLine(sysfs::under(root_, "/sys/devices/cpu_core/cpus"));
    auto atom = sysfs::readLine(sysfs::under(root_, "/sys/devices/cpu_atom/cpus"));
    // Both PMU lists must be readable; if either is missing, the split by cpu_capacity below is
    // tried instead.
    if (core && atom) {
        auto little = sysfs::parseCpuList(*atom);
        // Only online atom CPUs stay, and they are sorted so the binary search in the loop below
        // works.
        std::erase_if(little, [&](int cpu) { return !isOnline(cpu); });
        std::sort(little.begin(), little.end());
        // An online CPU that neither list names counts with the big cores.
        std::vector<int> big;
        for (int cpu : cpus)
            if (!std::binary_search(little.begin(), little.end(), cpu)) big.push_back(cpu);
        // If either side is empty (for example, every atom core is offline), the hybrid split is
        // dropped and the code falls through to the capacity grouping.
        if (!big.empty() && !little.empty()) return {big, little};
    }
    // ARM big.LITTLE: cpu_capacity groups, biggest first; two levels at most (the middle
    // cores of a three-tier chip count with the big ones).
    std::map<std::int64_t, std::vector<int>, std::greater<>> byCapacity;
    for (int cpu : cpus) {
        auto cap =
            sysfs::readInt(sysfs::under(root_, "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpu_capacity"));
        // One CPU without cpu_capacity discards the whole grouping. The machine then gets one
        // level instead of a partial split.
        if (!cap) {
            byCapacity.clear();
            break;
        }
        byCapacity[*cap].push_back(cpu);
    }
    // Example: CPUs 0-1 at capacity 512, 2-3 at 768 and 4-5 at 1024. The map orders them 1024,
    // 768, 512. The last group gives little {0,1}, and big gathers {4,5,2,3}.
    if (byCapacity.size() >= 2) {
        std::vector<int> big, little;
        auto last = std::prev(byCapacity.end());
        for (auto it = byCapacity.begin(); it != byCapacity.end(); ++it) {
            auto& dst = it == last ? little : big;
            dst.insert(dst.end(), it->second.begin(), it->second.end());
        }
        // big is sorted because it joins several groups; that turns {4,5,2,3} into {2,3,4,5}.
        // little is a single group filled in the ascending order of cpus, so it is already sorted.
        std::sort(big.begin(), big.end());
        return {big, little};
    }
    // Zero or one capacity group means a uniform CPU: one level that holds every online CPU.
    return {cpus};
}

std::optional<std::int64_t> LinuxSysctlProvider::maxFrequencyHz(const std::vector<int>& cpus) const {
    std::optional<std::int64_t> best;
    for (int cpu : cpus) {
        auto khz = sysfs::readInt(
            sysfs::under(root_, "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/cpuinfo_max_freq"));
        // cpuinfo_max_freq is in kHz, so 3600000 becomes 3600000000 Hz. Unreadable or non-positive
        // values are skipped, so the result is empty only when no CPU gives one.
        if (khz && *khz > 0 && (!best || *khz * 1000 > *best)) best = *khz * 1000;
    }
    return best;
}

std::string LinuxSysctlProvider::machine() const {
    // The arch file can be read under a fixture root. uname describes only the running machine, so
    // it is consulted only when root_ is "/".
    if (auto arch = sysfs::readLine(sysfs::under(root_, "/proc/sys/kernel/arch")); arch && !arch->empty()) return *arch;
    if (root_ == "/") {
        utsname u{};
        if (::uname(&u) == 0) return u.machine;
    }
    return {};
}

// meminfo_ is built after root_ because it is declared after it. That order lets the default
// reader's path use the root that has already been moved in.
LinuxSysctlProvider::LinuxSysctlProvider(std::filesystem::path root, std::shared_ptr<LinuxMeminfo> meminfo)
    : root_(std::move(root)),
      meminfo_(meminfo ? std::move(meminfo) : std::make_shared<LinuxMeminfo>(sysfs::under(root_, "/proc/meminfo"))) {}

std::optional<SysctlValue> LinuxSysctlProvider::lookup(std::string_view name) const {
    if (name == "hw.memsize") {
        auto m = meminfo_->read();
        if (!m || !m->memTotal) return std::nullopt;
        // MemTotal is in kB. For example, 16318712 kB gives 16710361088 bytes.
        return SysctlValue::int64(std::int64_t(*m->memTotal * 1024));
    }
    if (name == "vm.swapusage") {
        // The memory engine asks right after it read the page counts: the same reading serves.
        auto m = meminfo_->read();
        if (!m || !m->swapTotal || !m->swapFree) return std::nullopt;
        // SwapFree is capped at SwapTotal so that tb - fb cannot wrap around as an unsigned value.
        // For example, total 2048 kB with free 4096 kB gives used 0.
        std::uint64_t tb = *m->swapTotal * 1024, fb = std::min(*m->swapFree, *m->swapTotal) * 1024;
        return SysctlValue::bytes(encodeSwapUsage(tb, fb, tb - fb, 4096, false));
    }
    if (name == "hw.logicalcpu") {
        auto online = onlineCpus();
        if (online.empty()) return std::nullopt;
        return SysctlValue::int32(std::int32_t(online.size()));
    }
    if (name == "hw.nperflevels") {
        auto levels = performanceLevels();
        if (levels.empty()) return std::nullopt;
        return SysctlValue::int32(std::int32_t(levels.size()));
    }
    if (name.starts_with("hw.perflevel")) {
        // 12 is the length of "hw.perflevel". For "hw.perflevel1.logicalcpu", rest is
        // "1.logicalcpu", level parses as 1, and field becomes ".logicalcpu".
        std::string_view rest = name.substr(12);
        int level = -1;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), level);
        // A name with no number after the prefix, or with a negative one, is rejected.
        if (ec != std::errc() || level < 0) return std::nullopt;
        std::string_view field(p, std::size_t(rest.data() + rest.size() - p));
        auto levels = performanceLevels();
        // A level past the count answers nothing; for example, level 1 on a machine with a single
        // level.
        if (std::size_t(level) >= levels.size()) return std::nullopt;
        if (field == ".logicalcpu") return SysctlValue::int32(std::int32_t(levels[std::size_t(level)].size()));
        if (field == ".cpufrequency_max") {
            auto hz = maxFrequencyHz(levels[std::size_t(level)]);
            if (!hz) return std::nullopt;
            return SysctlValue::int64(*hz);
        }
        return std::nullopt;
    }
    if (name == "hw.cpufrequency_max") {
        auto hz = maxFrequencyHz(onlineCpus());
        if (!hz) return std::nullopt;
        return SysctlValue::int64(*hz);
    }
    if (name == "machdep.cpu.brand_string") {
        auto text = sysfs::readFile(sysfs::under(root_, "/proc/cpuinfo"));
        if (!text) return std::nullopt;
        // The keys are tried in order, and the first one with a non-empty value wins.
        for (auto key : {"model name", "Model", "Hardware"}) {
            if (auto v = sysfs::fieldValue(*text, key); v && !v->empty()) return SysctlValue::text(std::string(*v));
        }
        return std::nullopt;
    }
    if (name == "hw.model") {
        if (auto model = dmi::modelIdentifier(root_)) return SysctlValue::text(*model);
        return std::nullopt;
    }
    if (name == "kern.osversion") {
        if (auto v = sysfs::readLine(sysfs::under(root_, "/proc/sys/kernel/osrelease")); v && !v->empty())
            return SysctlValue::text(*v);
        return std::nullopt;
    }
    if (name == "hw.optional.arm64" || name == "hw.cputype") {
        auto m = machine();
        if (m.empty()) return std::nullopt;
        bool arm64 = m == "aarch64" || m == "arm64";
        // hw.optional.arm64 answers 0 for any known architecture other than aarch64 or arm64.
        // hw.cputype answers only for arm64 and x86_64.
        if (name == "hw.optional.arm64") return SysctlValue::int32(arm64 ? 1 : 0);
        if (arm64) return SysctlValue::int32(0x0100000C);
        if (m == "x86_64") return SysctlValue::int32(0x01000007);
        return std::nullopt;
    }
    // A name outside this set is answered with nothing.
    return std::nullopt;
}

}  // namespace vtl
