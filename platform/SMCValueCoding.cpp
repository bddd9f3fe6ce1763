/*
 * Converts SMC key values between bytes and doubles by type code. Floats are little-endian IEEE
 * singles. Integer and fixed-point types are big-endian: fpe2 and fp2e hold two fraction bits, and
 * sp78 is signed with eight. decodeNumeric falls back by declared size for unknown types, while
 * encodeValue refuses them.
 */
#include "platform/SMCValueCoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vtl::SMCValueCoding {

namespace {

std::vector<std::uint8_t> bigEndian(std::uint64_t v, int n) {
    std::vector<std::uint8_t> out(n);
    // Most significant byte first: bigEndian(0x1234, 2) gives {0x12, 0x34}, and bits beyond n
    // bytes are dropped.
    for (int i = 0; i < n; ++i) out[i] = std::uint8_t(v >> (8 * (n - 1 - i)));
    return out;
}

// Rounded half away from zero into [0, max]; NaN is 0.
std::uint64_t unsignedRounded(double v, double max) {
    // The negated test also catches NaN, which compares false.
    if (!(v > 0)) return 0;
    // For example, 2.5 becomes 3, and 300 with max 255 becomes 255.
    return static_cast<std::uint64_t>(std::llround(std::min(v, max)));
}

}  // namespace

double littleEndianFloat(std::span<const std::uint8_t> data) {
    // The bytes are assembled explicitly so their order holds on any host; memcpy reinterprets the
    // bits without aliasing a float.
    std::uint32_t bits = std::uint32_t(data[0]) | (std::uint32_t(data[1]) << 8) | (std::uint32_t(data[2]) << 16) |
                         (std::uint32_t(data[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

std::vector<std::uint8_t> floatBytes(double value) {
    float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

std::optional<double> decodeNumeric(std::span<const std::uint8_t> data, std::uint32_t type, std::size_t size) {
    const std::size_t count = data.size();
    auto be16 = [&] { return double((unsigned(data[0]) << 8) | data[1]); };
    // A known type needs only enough bytes for itself, and its type wins over the declared size.
    if (type == typeFLT && count >= 4) return littleEndianFloat(data);
    if (type == typeUI8 && count >= 1) return double(data[0]);
    if (type == typeUI16 && count >= 2) return be16();
    if (type == typeFPE2 || type == typeFP2E) {
        // Bytes 0x01 0x90 are 400, which decodes to 100.0.
        if (count >= 2) return be16() / 4.0;
        return std::nullopt;
    }
    if (type == typeSP78) {
        // Bytes 0xFF 0x80 are int16 -128, which decodes to -0.5.
        if (count >= 2) return double(static_cast<std::int16_t>((unsigned(data[0]) << 8) | data[1])) / 256.0;
        return std::nullopt;
    }
    // For an unknown type, four or more bytes read as a float before two read as fixed point.
    if (size >= 4 && count >= 4) return littleEndianFloat(data);
    if (size >= 2 && count >= 2) return be16() / 4.0;
    return std::nullopt;
}

std::optional<double> decodeSMCFloat(std::span<const std::uint8_t> data, std::uint32_t dataSize,
                                     std::uint32_t dataType) {
    if (dataType != typeFLT || dataSize < 4 || data.size() < 4) return std::nullopt;
    return littleEndianFloat(data);
}

std::optional<std::vector<std::uint8_t>> encodeValue(double value, std::uint32_t type) {
    if (type == typeFLT) return floatBytes(value);
    if (type == typeUI8) return bigEndian(unsignedRounded(value, 255), 1);
    if (type == typeUI16) return bigEndian(unsignedRounded(value, 65535), 2);
    if (type == typeUI32) return bigEndian(unsignedRounded(value, 4294967295.0), 4);
    // For example, 100 becomes 400, which encodes as {0x01, 0x90}.
    if (type == typeFPE2 || type == typeFP2E) return bigEndian(unsignedRounded(value * 4, 65535), 2);
    if (type == typeSP78) {
        // Clamping before lround keeps the int16 cast in range; -0.5 scales to -128, which becomes
        // 0xFF80 through the uint16 conversion.
        const double scaled = std::isnan(value) ? 0.0 : std::clamp(value * 256, -32768.0, 32767.0);
        return bigEndian(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(scaled))), 2);
    }
    return std::nullopt;
}

}  // namespace vtl::SMCValueCoding
