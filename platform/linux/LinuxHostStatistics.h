#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostStatistics.h"

namespace vtl {

// /proc/stat rows by CPU number over the possible CPUs (offline rows stay zero) and
// /proc/meminfo folded into the page categories, under a root folder.
//   CPU ticks: user = user; system = system + irq + softirq + steal; idle = idle + iowait;
//   nice = nice.
//   Memory: used (active + wired + compressed) = MemTotal - MemAvailable, so it agrees with
//   `free`; wired = Unevictable + KernelStack + PageTables + SUnreclaim; compressed = the
//   zswap pool (Zswap:) where there is one; active = the rest of the used memory;
//   inactive = MemAvailable - MemFree (reclaimable caches); free = MemFree.
class LinuxHostStatistics final : public HostStatistics {
  public:
    explicit LinuxHostStatistics(std::filesystem::path root = "/");

    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override;
    KernReturn vmStatistics64(VMStatistics64& out) override;
    KernReturn pageSize(std::uint64_t& out) override;

    // The parsing steps, for tests and benchmarks.
    static bool parseProcStat(std::string_view text, const std::vector<int>& rowOfCpu, std::uint32_t rows,
                              std::vector<std::uint32_t>& info);
    static bool parseMeminfo(std::string_view text, std::uint64_t pageSize, VMStatistics64& out);

  private:
    std::filesystem::path statPath_;
    std::filesystem::path meminfoPath_;
    std::vector<int> rowOfCpu_;  // CPU number -> row, -1 for a CPU that is not possible
    std::uint32_t rows_ = 0;
    std::uint64_t pageSize_ = 4096;
    std::mutex statMutex_;
    std::string statBuffer_;
    std::mutex memMutex_;
    std::string memBuffer_;
};

}  // namespace vtl
