/*
 * Converts CPU-time ticks to nanoseconds; the timebase is fixed at 1/1, so ticks pass through
 * unchanged.
 */
#include "Services/Readers/MachTime.h"

namespace vtl::MachTime {

Timebase timebase() {
    static const Timebase tb{1, 1};
    return tb;
}

std::uint64_t nanoseconds(std::uint64_t ticks) { return convert(ticks, timebase()); }

std::uint64_t convert(std::uint64_t ticks, Timebase tb) {
    if (tb.numer == tb.denom) return ticks;
    if (tb.denom == 0) return ticks;  // never from the system; avoid dividing by zero
    // Splitting into quotient and remainder keeps ticks × numer from overflowing: 10 ticks at 3/4
    // give 2 × 3 + (2 × 3) / 4 = 7.
    std::uint64_t q = ticks / tb.denom;
    std::uint64_t r = ticks - q * tb.denom;
    return q * tb.numer + (r * tb.numer) / tb.denom;
}

}  // namespace vtl::MachTime
