#pragma once
// The SMC user client's 80-byte parameter block: where each field sits, the selector of the
// structure call and its command bytes. Multi-byte integers are in native (little-endian)
// order; key and type codes are four characters folded big-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/SMCService.h"

namespace vtl::smcblock {

// A four-character code such as "ui8 " or "FNum" as a big-endian 32-bit number. A longer name
// has no code (0, which no key has): folding it into four characters would name another key.
constexpr std::uint32_t code(std::string_view s) {
    if (s.size() > 4) return 0;
    std::uint32_t c = 0;
    for (char ch : s) c = (c << 8) | static_cast<std::uint8_t>(ch);
    return c;
}

// A key's attribute bit that says it can be written.
inline constexpr std::uint8_t kAttributeWritable = 0x40;

inline constexpr std::size_t kKey = 0, kSize = 28, kType = 32, kAttr = 36, kResult = 40, kCommand = 42, kIndex = 44,
                             kData = 48;
// A value occupies at most this many bytes of the block.
inline constexpr std::size_t kMaxData = 32;

inline constexpr std::uint32_t kSelector = 2;
inline constexpr std::uint8_t kCommandRead = 5, kCommandWrite = 6, kCommandKeyAtIndex = 8, kCommandKeyInfo = 9;

inline std::uint32_t getU32(const SMCBlock& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline void putU32(SMCBlock& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

}  // namespace vtl::smcblock
