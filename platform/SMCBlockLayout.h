#pragma once
// The parameter block as the emulated user clients (simulated and hwmon) read and answer it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/SMCService.h"

namespace vtl::smcblock {

// A four-character code such as "ui8 " or "FNum" as a big-endian 32-bit number.
constexpr std::uint32_t code(std::string_view s) {
    std::uint32_t c = 0;
    for (char ch : s) c = (c << 8) | static_cast<std::uint8_t>(ch);
    return c;
}

inline constexpr std::size_t kKey = 0, kSize = 28, kType = 32, kAttr = 36, kResult = 40, kCommand = 42, kIndex = 44,
                             kData = 48;

inline std::uint32_t getU32(const SMCBlock& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline void putU32(SMCBlock& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

}  // namespace vtl::smcblock
