#pragma once
// The SMC's data-type codes and the decoding of key values by type, shared by the readers,
// the fan writers and the daemon.
#include <cstdint>
#include <optional>
#include <span>

#include "shared/SMCKeyAccess.h"

namespace vtl::SMCValueCoding {

inline constexpr std::uint32_t typeFLT = SMCKeyAccess::keyCode("flt ");   // 0x666C7420
inline constexpr std::uint32_t typeUI8 = SMCKeyAccess::keyCode("ui8 ");   // 0x75693820
inline constexpr std::uint32_t typeUI16 = SMCKeyAccess::keyCode("ui16");  // 0x75693136
inline constexpr std::uint32_t typeFPE2 = SMCKeyAccess::keyCode("fpe2");  // 0x66706532
inline constexpr std::uint32_t typeFP2E = SMCKeyAccess::keyCode("fp2e");  // 0x66703265
inline constexpr std::uint32_t typeSP78 = SMCKeyAccess::keyCode("sp78");  // 0x73703738

// The little-endian IEEE-754 single of bytes 0-3, widened.
double littleEndianFloat(std::span<const std::uint8_t> data);

// Value bytes to a number by data type. `data` holds the bytes actually read, `size` is the
// key's declared size. Types outside the table, and bytes too short for their type's rule,
// fall back to a float (size and count >= 4) or an unsigned fixed point with two fraction
// bits (size and count >= 2).
std::optional<double> decodeNumeric(std::span<const std::uint8_t> data, std::uint32_t type, std::size_t size);

// The float-only decoder of the temperature reader: nothing unless the type is "flt " and
// both the declared size and the bytes read are at least 4.
std::optional<double> decodeSMCFloat(std::span<const std::uint8_t> data, std::uint32_t dataSize,
                                     std::uint32_t dataType);

}  // namespace vtl::SMCValueCoding
