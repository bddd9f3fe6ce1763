/*
 * Reads the user's chart-colour overrides. parse trims blanks, removes every "#" and requires
 * exactly six remaining characters, which parseUnsignedHex reads as base 16. color splits the
 * number into red, green and blue bytes, or returns the fallback when parsing fails.
 */
#include "Views/Popover/Parts/ChartTints.h"

#include <string>

namespace vtl {
namespace {

// Only spaces and tabs count as blank; other whitespace stays and makes the override fail.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::uint32_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

// An unsigned 32-bit number in base 16 with one optional leading sign; "-" is only valid
// for a value of zero, as an unsigned type cannot hold anything below it.
std::optional<std::uint32_t> parseUnsignedHex(std::string_view text) {
    bool negative = false;
    // A sign counts among the six characters: "+12345" passes the length test, loses its sign here
    // and reads as 0x12345.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto d = hexDigit(c);
        if (!d) return std::nullopt;
        value = value * 16 + *d;
        // Checked after each digit, so the value never exceeds 32 bits before the cast.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> ChartTints::parse(std::string_view hex) {
    while (!hex.empty() && isBlank(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && isBlank(hex.back())) hex.remove_suffix(1);
    std::string digits;
    digits.reserve(hex.size());
    for (char c : hex)
        if (c != '#') digits.push_back(c);
    // For example, " #1a2B3c\t" trims to "#1a2B3c", leaves "1a2B3c" and reads as 0x1A2B3C;
    // "#12345" with five digits fails.
    if (digits.size() != 6) return std::nullopt;
    return parseUnsignedHex(digits);
}

QColor ChartTints::color(std::string_view hex, const QColor& fallback) {
    const auto rgb = parse(hex);
    if (!rgb) return fallback;
    // Bits 16 to 23 are red, 8 to 15 green and 0 to 7 blue: 0x1A2B3C gives 26/255, 43/255 and
    // 60/255.
    return QColor::fromRgbF(float(((*rgb >> 16) & 0xFF) / 255.0), float(((*rgb >> 8) & 0xFF) / 255.0),
                            float((*rgb & 0xFF) / 255.0), 1.0f);
}

}  // namespace vtl
