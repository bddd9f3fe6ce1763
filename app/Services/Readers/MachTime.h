#pragma once
#include <cstdint>

namespace vtl {

// Converts the tick unit of per-process CPU-time counters into nanoseconds.
namespace MachTime {

struct Timebase {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;
};

// The system timebase, read once per process. Linux counts CPU time in nanoseconds already,
// so its timebase is 1/1.
Timebase timebase();
std::uint64_t nanoseconds(std::uint64_t ticks);
// The conversion with an explicit timebase: exact ticks × numer / denom, truncated.
std::uint64_t convert(std::uint64_t ticks, Timebase tb);

}  // namespace MachTime

}  // namespace vtl
