#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SysctlProvider.h"

namespace vtl {

// Typed reads of one kernel value by its sysctl name; nothing when the read fails.
namespace SysctlReader {

std::optional<std::int32_t> int32(const SysctlProvider& sysctl, std::string_view name);
std::optional<std::int64_t> int64(const SysctlProvider& sysctl, std::string_view name);
std::optional<std::uint64_t> uint64(const SysctlProvider& sysctl, std::string_view name);
std::optional<std::string> string(const SysctlProvider& sysctl, std::string_view name);

struct SwapUsage {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t used = 0;
    std::uint32_t pageSize = 0;
    bool encrypted = false;
};
std::optional<SwapUsage> swapUsage(const SysctlProvider& sysctl);

}  // namespace SysctlReader

}  // namespace vtl
