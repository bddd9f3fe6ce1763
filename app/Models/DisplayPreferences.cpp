#include "Models/DisplayPreferences.h"

#include <algorithm>

namespace vtl {

const DisplayPreferences& DisplayPreferences::defaultValue() {
    static const DisplayPreferences value{};
    return value;
}

const std::array<std::string_view, 7>& DisplayPreferences::knownTileIDs() {
    static constexpr std::array<std::string_view, 7> ids{"cpu", "gpu", "thermal", "memory", "disk", "fan", "ane"};
    return ids;
}

bool DisplayPreferences::isKnownTileID(std::string_view id) {
    const auto& ids = knownTileIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

DisplayPreferences DisplayPreferences::applyingPreset(Preset preset) const {
    switch (preset) {
        case Preset::balanced: {
            // The defaults, except what describes this machine and this user rather than a look.
            DisplayPreferences p = defaultValue();
            p.launchAtLogin = launchAtLogin;
            p.miniWidgetEnabled = miniWidgetEnabled;
            p.miniWidgetX = miniWidgetX;
            p.miniWidgetY = miniWidgetY;
            p.languageCode = languageCode;
            p.hasCompletedFirstRunLanguage = hasCompletedFirstRunLanguage;
            return p;
        }
        case Preset::minimal: {
            DisplayPreferences p = *this;
            p.showCPU = p.showThermal = true;
            p.showGPU = p.showMemory = p.showDiskIO = p.showPower = p.showFan = p.showANE = false;
            p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = false;
            p.menuBarCompact = true;
            p.graphsCPU = true;
            p.graphsPCore = p.graphsECore = p.graphsGPU = p.graphsMemory = false;
            p.graphsDisk = p.graphsPower = p.graphsANE = false;
            p.chartStyle = ChartStyle::line;
            p.historyRange = HistoryRange::oneMinute;
            p.hogDetectorEnabled = false;
            return p;
        }
        case Preset::powerUser: {
            DisplayPreferences p = *this;
            p.showCPU = p.showThermal = true;
            p.showGPU = p.showMemory = p.showDiskIO = p.showPower = p.showFan = p.showANE = true;
            p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = true;
            p.menuBarLiveDisk = p.menuBarLivePower = p.menuBarLiveFan = p.menuBarLiveANE = true;
            p.menuBarCompact = false;
            p.graphsCPU = true;
            p.graphsPCore = p.graphsECore = p.graphsGPU = p.graphsMemory = true;
            p.graphsDisk = p.graphsPower = p.graphsANE = true;
            p.chartStyle = ChartStyle::area;
            p.historyRange = HistoryRange::fifteenMinutes;
            p.hogDetectorEnabled = true;
            return p;
        }
    }
    return *this;
}

}  // namespace vtl
