#pragma once
#include <QColor>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vtl {

// The user's chart-colour overrides: six hexadecimal digits, usually written "#RRGGBB".
class ChartTints {
  public:
    ChartTints() = delete;

    // The override as a colour (sRGB, opaque), or `fallback` when it does not read as one.
    static QColor color(std::string_view hex, const QColor& fallback);
    // The number an override stands for: spaces and tabs trimmed from both ends, every "#"
    // removed, then exactly six characters read as an unsigned base-16 number with an optional
    // leading sign (a minus is only accepted for zero). Nothing when that fails.
    static std::optional<std::uint32_t> parse(std::string_view hex);
};

}  // namespace vtl
