/*
 * Packs swap figures into the raw vm.swapusage structure that a SysctlValue carries, in host byte
 * order.
 */
#include "platform/SysctlProvider.h"

#include <cstring>

namespace vtl {

std::vector<std::uint8_t> encodeSwapUsage(std::uint64_t total, std::uint64_t avail, std::uint64_t used,
                                          std::uint32_t pageSize, bool encrypted) {
    std::vector<std::uint8_t> out(32, 0);
    std::uint32_t enc = encrypted ? 1 : 0;
    std::memcpy(out.data(), &total, 8);
    std::memcpy(out.data() + 8, &avail, 8);
    std::memcpy(out.data() + 16, &used, 8);
    // Bytes 24 and 28 hold the page size, then the flag as 1 or 0.
    std::memcpy(out.data() + 24, &pageSize, 4);
    std::memcpy(out.data() + 28, &enc, 4);
    return out;
}

}  // namespace vtl
