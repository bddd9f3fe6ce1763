#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/IORegistry.h"

namespace vtl {

// Registers the CPU entries of the device registry from sysfs under `root`:
// - "IODeviceTree:/cpus": one child per online CPU with "cpu-id" (its row in the per-CPU
//   statistics) and "cluster-type" ("P" for the big cores, "E" for the small ones);
// - class "AppleARMIODevice": a power-manager entry "pmgr" whose "acc-clusters" and
//   "voltage-states<N>-sram" tables hold each cluster's cpufreq steps, ascending (the order
//   the per-state residencies use). Absent when cpufreq gives no table.
void registerLinuxCPURegistry(ProviderIORegistry& registry, const std::filesystem::path& root);

// The cpufreq steps of the first CPU of `cpus` that has a table, in kHz, ascending:
// scaling_available_frequencies, else the first column of stats/time_in_state.
std::vector<std::uint64_t> cpufreqStepsKHz(const std::filesystem::path& root, const std::vector<int>& cpus);

}  // namespace vtl
