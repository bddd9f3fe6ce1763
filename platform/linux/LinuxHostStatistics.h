#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HostStatistics.h"
#include "platform/linux/LinuxMeminfo.h"
#include "platform/linux/ProcFile.h"

namespace vtl {

// /proc/stat rows of the online CPUs, in CPU order (an offline CPU has no row, so it is
// neither counted nor compared), and /proc/meminfo folded into the page categories, under a
// root folder.
//   CPU ticks: user = user; system = system + irq + softirq + steal; idle = idle + iowait;
//   nice = nice.
//   Memory: used (active + wired + compressed) = MemTotal - MemAvailable, so it agrees with
//   `free`; wired = Unevictable + KernelStack + PageTables + SUnreclaim; compressed = the
//   zswap pool (Zswap:) where there is one; active = the rest of the used memory;
//   inactive = MemAvailable - MemFree (reclaimable caches); free = MemFree.
// /proc/stat stays open between reads; /proc/meminfo comes through the process's shared reader.
class LinuxHostStatistics final : public HostStatistics {
  public:
    // Without a shared reader of /proc/meminfo it reads the file itself on every call.
    explicit LinuxHostStatistics(std::filesystem::path root = "/", std::shared_ptr<LinuxMeminfo> meminfo = nullptr);

    KernReturn processorLoadInfo(std::uint32_t& cpuCount, std::vector<std::uint32_t>& info) override;
    KernReturn vmStatistics64(VMStatistics64& out) override;
    KernReturn pageSize(std::uint64_t& out) override;
    std::uint64_t processorSetGeneration() const override;
    std::string processorLoadSource() const override { return stat_.path().string(); }
    std::string processorLoadFailure() const override;
    std::string vmStatisticsSource() const override { return meminfo_->path().string(); }
    std::string vmStatisticsFailure() const override;

    // The parsing steps, for tests and benchmarks. `cpus` receives the CPU number of each row.
    static bool parseProcStat(std::string_view text, std::vector<std::uint32_t>& info, std::vector<int>& cpus);
    static bool vmStatistics(const LinuxMeminfo::Values& meminfo, std::uint64_t pageSize, VMStatistics64& out);

  private:
    ProcFile stat_;
    std::shared_ptr<LinuxMeminfo> meminfo_;
    std::uint64_t pageSize_ = 4096;
    mutable std::mutex statMutex_;
    std::vector<int> cpus_;         // the CPUs of the last read, one per row
    std::vector<int> readCpus_;     // scratch of the current read
    std::uint64_t generation_ = 0;  // bumped whenever cpus_ changes
    std::string statFailure_;       // why the last failed read of /proc/stat failed
    mutable std::mutex meminfoMutex_;
    std::string meminfoFailure_;
};

}  // namespace vtl
