#include "shared/SMCValueEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vtl::SMCValueCoding {

namespace {
std::vector<std::uint8_t> bigEndian16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
}  // namespace

std::optional<std::vector<std::uint8_t>> encodeNumeric(double value, std::uint32_t type, std::size_t size) {
    const double v = value >= 0 ? value : 0.0;
    if (type == typeFLT) {
        if (size < 4) return std::nullopt;
        float f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return std::vector<std::uint8_t>{std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
                                         std::uint8_t(bits >> 24)};
    }
    if (type == typeUI16) {
        if (size < 2) return std::nullopt;
        return bigEndian16(static_cast<std::uint16_t>(std::round(std::min(v, 65535.0))));
    }
    if (type == typeFPE2 || type == typeFP2E)
        return bigEndian16(static_cast<std::uint16_t>(std::round(std::min(v * 4, 65535.0))));
    if (type == typeSP78) {
        if (size < 2) return std::nullopt;
        auto s = static_cast<std::int16_t>(std::round(std::min(v * 256, 32767.0)));
        return bigEndian16(static_cast<std::uint16_t>(s));
    }
    if (type == typeUI8) {
        if (size < 1) return std::nullopt;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(std::round(std::min(v, 255.0)))};
    }
    return std::nullopt;
}

}  // namespace vtl::SMCValueCoding
