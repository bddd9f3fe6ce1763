/*
 * Decodes raw SMC key bytes to doubles according to their type code, with one little-endian float
 * reader shared by both decoders. The integer and fixed-point types are read big-endian.
 */
#include "shared/SMCValueCoding.h"

#include <cstring>

namespace vtl::SMCValueCoding {

double littleEndianFloat(std::span<const std::uint8_t> data) {
    // Byte 0 is the least significant; memcpy copies the bits into the float without reading the
    // integer through a float pointer.
    std::uint32_t bits = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16) |
                         (std::uint32_t(data[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

std::optional<double> decodeNumeric(std::span<const std::uint8_t> data, std::uint32_t type, std::size_t size) {
    const std::size_t count = data.size();
    auto be16 = [&] { return double((unsigned(data[0]) << 8) | data[1]); };
    if (type == typeFLT && count >= 4) return littleEndianFloat(data);
    if (type == typeUI8 && count >= 1) return double(data[0]);
    if (type == typeUI16 && count >= 2) return be16();
    if (type == typeFPE2 || type == typeFP2E) {
        // Two fraction bits: the bytes 0x01 0x90 give 400, and 400 / 4 is 100.0. With fewer than
        // two bytes these types return nothing and do not fall through to the size-based fallback.
        if (count >= 2) return be16() / 4.0;
        return std::nullopt;
    }
    if (type == typeSP78) {
        // The bytes are read as a signed 16-bit value with eight fraction bits: 0x1A 0x80 is 6784,
        // giving 26.5, and 0xFF 0x00 is -256, giving -1.0.
        if (count >= 2) return double(static_cast<std::int16_t>((unsigned(data[0]) << 8) | data[1])) / 256.0;
        return std::nullopt;
    }
    // Used for an unknown type, or for flt, ui8 or ui16 when too few bytes were read: a declared
    // size of 4 or more decodes as a float, and a size of 2 or 3 as fpe2.
    if (size >= 4 && count >= 4) return littleEndianFloat(data);
    if (size >= 2 && count >= 2) return be16() / 4.0;
    return std::nullopt;
}

std::optional<double> decodeSMCFloat(std::span<const std::uint8_t> data, std::uint32_t dataSize,
                                     std::uint32_t dataType) {
    if (dataType != typeFLT || dataSize < 4 || data.size() < 4) return std::nullopt;
    return littleEndianFloat(data);
}

}  // namespace vtl::SMCValueCoding
