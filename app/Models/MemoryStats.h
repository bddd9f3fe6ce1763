/*
 * Plain value record of one memory reading: byte counts, a pressure level and the wall time it was
 * taken. The pressure enum is named by rawValue and listed by EnumCases, so fromRawValue in
 * RawValue.h can turn a stored name back into a case.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "Models/RawValue.h"
#include "platform/async/Clock.h"

namespace vtl {

struct MemoryStats {
    enum class Pressure { normal, warning, critical };

    std::uint64_t totalBytes = 0;
    std::uint64_t usedBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t activeBytes = 0;
    std::uint64_t wiredBytes = 0;
    std::uint64_t inactiveBytes = 0;
    std::uint64_t compressedBytes = 0;
    Pressure pressure = Pressure::normal;
    // Unknown when the swap figures could not be read.
    std::optional<std::uint64_t> swapUsedBytes;
    std::optional<std::uint64_t> swapTotalBytes;
    WallTime timestamp{};

    // Defaulted equality compares every field, timestamp included, so two readings taken at
    // different times never compare equal.
    bool operator==(const MemoryStats&) const = default;
};

constexpr std::string_view rawValue(MemoryStats::Pressure p) {
    switch (p) {
        case MemoryStats::Pressure::normal: return "normal";
        case MemoryStats::Pressure::warning: return "warning";
        case MemoryStats::Pressure::critical: return "critical";
    }
    // Reached only for a value outside the named cases, such as one cast from an out-of-range
    // integer.
    return "";
}

template <>
struct EnumCases<MemoryStats::Pressure> {
    // Lists every case in declaration order; fromRawValue searches only this array, so a case left
    // out here could never be read back from its name.
    static constexpr std::array values{MemoryStats::Pressure::normal, MemoryStats::Pressure::warning,
                                       MemoryStats::Pressure::critical};
};

}  // namespace vtl
