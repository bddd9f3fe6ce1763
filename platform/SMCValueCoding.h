#pragma once
// The SMC's data-type codes and the coding of key values by type: the one table that the
// app's readers and writers, the fan daemon and the emulated SMCs (simulated and hwmon) all
// decode and encode with.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/SMCBlockLayout.h"

namespace vtl::SMCValueCoding {

inline constexpr std::uint32_t typeFLT = smcblock::code("flt ");   // 0x666C7420
inline constexpr std::uint32_t typeUI8 = smcblock::code("ui8 ");   // 0x75693820
inline constexpr std::uint32_t typeUI16 = smcblock::code("ui16");  // 0x75693136
inline constexpr std::uint32_t typeUI32 = smcblock::code("ui32");  // 0x75693332
inline constexpr std::uint32_t typeFPE2 = smcblock::code("fpe2");  // 0x66706532
inline constexpr std::uint32_t typeFP2E = smcblock::code("fp2e");  // 0x66703265
inline constexpr std::uint32_t typeSP78 = smcblock::code("sp78");  // 0x73703738

// The little-endian IEEE-754 single of bytes 0-3, widened.
double littleEndianFloat(std::span<const std::uint8_t> data);
// The little-endian IEEE-754 single of a number.
std::vector<std::uint8_t> floatBytes(double value);

// Value bytes to a number by data type. `data` holds the bytes actually read, `size` is the
// key's declared size. Types outside the table, and bytes too short for their type's rule,
// fall back to a float (size and count >= 4) or an unsigned fixed point with two fraction
// bits (size and count >= 2).
std::optional<double> decodeNumeric(std::span<const std::uint8_t> data, std::uint32_t type, std::size_t size);

// The float-only decoder of the temperature reader: nothing unless the type is "flt " and
// both the declared size and the bytes read are at least 4.
std::optional<double> decodeSMCFloat(std::span<const std::uint8_t> data, std::uint32_t dataSize,
                                     std::uint32_t dataType);

// A number to value bytes by data type, as the SMC itself holds it: "flt " keeps sign,
// infinity and NaN; the unsigned rows ("ui8 ", "ui16", "ui32", "fpe2", "fp2e") round halves
// away from zero and saturate at 0 and their maximum (NaN is 0); "sp78" saturates at its
// signed range. Nothing for a type outside the table.
std::optional<std::vector<std::uint8_t>> encodeValue(double value, std::uint32_t type);

}  // namespace vtl::SMCValueCoding
