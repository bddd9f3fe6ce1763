#pragma once
// The simulated Mac: a two-cluster chip (4 efficiency + 6 performance cores, M2 Pro-like),
// 32 GiB of memory, SMC with fans, a battery and a GPU. Each source of the platform layer
// takes its table or model from here.
#include <map>
#include <string>

#include "platform/SysctlProvider.h"

namespace vtl::sim {

inline constexpr int kPerformanceCores = 6;
inline constexpr int kEfficiencyCores = 4;
inline constexpr std::uint64_t kMemoryBytes = 32ull << 30;

std::map<std::string, SysctlValue, std::less<>> sysctlTable();

}  // namespace vtl::sim
