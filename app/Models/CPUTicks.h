#pragma once
#include <cstdint>

namespace vtl {

// The cumulative tick counters of one logical CPU. The counters wrap around at 2^32.
struct CPUTicks {
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;

    bool operator==(const CPUTicks&) const = default;
};

}  // namespace vtl
