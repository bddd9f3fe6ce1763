#pragma once
#include <array>
#include <string_view>

namespace vtl {

// The symbols offered for each menu-bar tile's icon, in the order the settings offer them, and
// the only symbol names a stored icon setting may hold. Titles are fixed texts, the same in
// every language. Every symbol here has a glyph in the symbol table of the views.
struct TileIconOptions {
    struct Option {
        std::string_view title;
        std::string_view symbol;
    };
    using Options = std::array<Option, 3>;

    static constexpr Options cpu{{{"Chip", "cpu"}, {"Grid", "square.grid.3x3.fill"}, {"Pulse", "waveform.path.ecg"}}};
    static constexpr Options gpu{{{"Chip", "cpu.fill"}, {"Cube", "cube.transparent.fill"}, {"Display", "display"}}};
    static constexpr Options thermal{
        {{"Thermometer", "thermometer.medium"}, {"Flame", "flame"}, {"Gauge", "gauge.medium"}}};
    static constexpr Options memory{
        {{"Chip", "memorychip.fill"}, {"Chart", "chart.pie.fill"}, {"Drive", "internaldrive.fill"}}};
    static constexpr Options disk{
        {{"Internal", "internaldrive"}, {"External", "externaldrive"}, {"Optical", "opticaldisc"}}};
    static constexpr Options fan{{{"Fan", "fan"}, {"Auto", "fan.badge.automatic"}, {"Wind", "wind"}}};
    // The power and neural-engine tiles offer no choice: their default symbols.
    static constexpr std::array<std::string_view, 2> fixedSymbols{"bolt.fill", "brain"};

    // Every symbol above, once.
    static constexpr auto allSymbols() {
        std::array<std::string_view, 6 * 3 + 2> out{};
        std::size_t n = 0;
        for (const Options* o : {&cpu, &gpu, &thermal, &memory, &disk, &fan})
            for (const Option& option : *o) out[n++] = option.symbol;
        for (std::string_view s : fixedSymbols) out[n++] = s;
        return out;
    }

    // Whether a stored icon setting may hold `symbol`: any tile's symbol is accepted for any
    // tile (a name the tile's picker does not offer simply shows no selected option).
    static constexpr bool accepts(std::string_view symbol) {
        for (std::string_view s : allSymbols())
            if (s == symbol) return true;
        return false;
    }
};

}  // namespace vtl
