#pragma once
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/RawValue.h"
#include "platform/async/Clock.h"

namespace vtl {

class Logger;
class UserDefaults;

// The user's whole configuration in one value. Fields are in their stored order; each field's
// stored key is its name. The value checks no ranges; loading brings every number into the
// range its control offers and keeps texts and lists within what the interface can show.
struct DisplayPreferences {
    enum class ChartStyle { line, area, bar };
    enum class HistoryRange { oneMinute, fiveMinutes, fifteenMinutes, oneHour };
    enum class Preset { minimal, balanced, powerUser };
    // The same codes, in the same order, as Localization::Language; auto_ is "auto".
    enum class Language : std::uint8_t { auto_, de, en, fr, es, it, pt, nl, pl, ja, zh, tr, ru, ko };

    // Menu-bar tiles.
    bool showCPU = true;
    bool showGPU = false;
    bool showThermal = true;
    bool showMemory = true;
    bool showDiskIO = false;
    bool showPower = false;
    bool showFan = false;
    bool showANE = true;
    bool menuBarLiveCPU = true;
    bool menuBarLiveGPU = true;
    bool menuBarLiveMemory = true;
    bool menuBarLiveTemp = true;
    bool menuBarLiveDisk = true;
    bool menuBarLivePower = true;
    bool menuBarLiveFan = true;
    bool menuBarLiveANE = true;
    std::string iconCPU = "cpu";
    std::string iconGPU = "cpu.fill";
    std::string iconThermal = "thermometer.medium";
    std::string iconMemory = "memorychip.fill";
    std::string iconDisk = "internaldrive";
    std::string iconPower = "bolt.fill";
    std::string iconFan = "fan";
    std::string iconANE = "brain";
    std::vector<std::string> menuBarOrder{"cpu", "gpu", "thermal", "memory", "disk", "fan", "ane"};
    bool menuBarCompact = false;
    std::vector<std::string> compactPriority{"thermal", "memory", "cpu", "fan", "gpu", "disk"};
    // Sampling and memory.
    double refreshIntervalSeconds = 1.0;
    bool autoRelieveOnPressure = false;
    bool launchAtLogin = false;
    // History charts.
    bool graphsCPU = true;
    bool graphsPCore = true;
    bool graphsECore = true;
    bool graphsGPU = true;
    bool graphsMemory = true;
    bool graphsDisk = false;
    bool graphsPower = false;
    bool graphsANE = true;
    ChartStyle chartStyle = ChartStyle::area;
    HistoryRange historyRange = HistoryRange::oneMinute;
    // Six-digit hex colour overrides; empty means the theme's colour.
    std::string colorCPU;
    std::string colorPCore;
    std::string colorECore;
    std::string colorGPU;
    std::string colorMemory;
    std::string colorDisk;
    std::string colorPower;
    std::string colorANE;
    // Alerts; thresholds are fractions unless the name gives a unit.
    bool alertCPUEnabled = false;
    double alertCPUThreshold = 0.9;
    bool alertGPUEnabled = false;
    double alertGPUThreshold = 0.9;
    bool alertMemoryEnabled = false;
    double alertMemoryThreshold = 0.9;
    bool alertPressureEnabled = false;
    bool alertTempEnabled = false;
    double alertTempCelsius = 90.0;
    bool alertDiskEnabled = false;
    double alertDiskThreshold = 0.85;
    bool alertPowerEnabled = false;
    double alertPowerWatts = 35.0;
    bool alertFanEnabled = false;
    int alertFanRPM = 4500;
    bool alertANEEnabled = false;
    double alertANEThreshold = 0.85;
    // Mini widget; a negative coordinate means no saved position (stored as -1).
    bool miniWidgetEnabled = false;
    double miniWidgetX = -1.0;
    double miniWidgetY = -1.0;
    // Language and background-hog detector.
    std::string languageCode = "en";
    bool hasCompletedFirstRunLanguage = false;
    bool hogDetectorEnabled = false;
    double hogCPUThreshold = 0.15;
    double hogMinDurationSeconds = 300.0;

    bool operator==(const DisplayPreferences&) const = default;

    static const DisplayPreferences& defaultValue();
    // "cpu", "gpu", "thermal", "memory", "disk", "fan", "ane": every tile list holds only these.
    static const std::array<std::string_view, 7>& knownTileIDs();
    static bool isKnownTileID(std::string_view id);

    // A copy with the preset's fields changed and every other field kept.
    DisplayPreferences applyingPreset(Preset preset) const;

    // ---- Stored form: one JSON object under "displayPreferences.v3" ----
    static constexpr std::string_view kStorageKey = "displayPreferences.v3";
    static constexpr std::string_view kStorageKeyV2 = "displayPreferences.v2";
    static constexpr std::string_view kStorageKeyV1 = "displayPreferences.v1";
    // Where an unreadable current document is kept, so that the next save does not destroy it:
    // "<key>.<UTC time>", the newest kKeptUnreadableCopies, each at most kMaxUnreadableCopyBytes;
    // a larger one goes to a file beside the store (UserDefaults::keepCopyBeside).
    static constexpr std::string_view kUnreadableBackupKey = "displayPreferences.v3.unreadable";
    static constexpr std::size_t kKeptUnreadableCopies = 3;
    static constexpr std::size_t kMaxUnreadableCopyBytes = 64 * 1024;
    // Longer stored texts are not kept (the field takes its default).
    static constexpr std::size_t kMaxColourTextLength = 32;
    static constexpr std::size_t kMaxLanguageCodeLength = 16;

    // The document with every field.
    nlohmann::json toJson() const;
    std::string encoded() const;
    // Reads a document: nothing when it is not an object or a strictly read field has the
    // wrong type; any other field that cannot be read takes its default, and so does an icon
    // that is no symbol of TileIconOptions or a text longer than its limit (each such field is
    // added to `fallbacks`). Tile lists keep known identifiers only, each once (the first).
    // Numbers are taken as they are stored: load() brings them into range.
    static std::optional<DisplayPreferences> fromJson(const nlohmann::json& document,
                                                      std::vector<std::string_view>* fallbacks = nullptr);
    // Also nothing for a text that nests deeper than any document we write.
    static std::optional<DisplayPreferences> decode(std::string_view text,
                                                    std::vector<std::string_view>* fallbacks = nullptr);

    // max(r, 0.5), at most 2.0; not a number gives 0.5.
    static double clampedRefreshInterval(double seconds);
    // X11 places windows at 16-bit coordinates: a saved position beyond is on no screen.
    static constexpr double kMaxWindowCoordinate = 32767;

    // Brings every number into the range its control offers: the refresh interval as above,
    // alert thresholds to their sliders' ranges (fractions without a row to 0...1, watts to
    // 0...1000), the hog detector's share to 0.05...1 and its duration to 60...1800 s. Not a
    // number takes the field's default. A widget coordinate that is negative, not finite or
    // beyond kMaxWindowCoordinate becomes -1 (no saved position); which screen it lands on is
    // the window's business. Returns one "name old → new" text per changed field.
    std::vector<std::string> bringIntoRange();

    // The first of the current, v2 and v1 documents that decodes, brought into range, else the
    // defaults; the fields of it that fell back or were changed are logged once. Writes nothing,
    // except that an unreadable current document is copied under kUnreadableBackupKey stamped
    // with `now` and reported at error level.
    static DisplayPreferences load(UserDefaults& defaults, const Logger& log, WallTime now);
    // Writes the current key only; older keys stay.
    void save(UserDefaults& defaults) const;
};

constexpr std::string_view rawValue(DisplayPreferences::ChartStyle s) {
    switch (s) {
        case DisplayPreferences::ChartStyle::line: return "line";
        case DisplayPreferences::ChartStyle::area: return "area";
        case DisplayPreferences::ChartStyle::bar: return "bar";
    }
    return "";
}

constexpr std::string_view rawValue(DisplayPreferences::HistoryRange r) {
    switch (r) {
        case DisplayPreferences::HistoryRange::oneMinute: return "oneMinute";
        case DisplayPreferences::HistoryRange::fiveMinutes: return "fiveMinutes";
        case DisplayPreferences::HistoryRange::fifteenMinutes: return "fifteenMinutes";
        case DisplayPreferences::HistoryRange::oneHour: return "oneHour";
    }
    return "";
}

constexpr std::string_view rawValue(DisplayPreferences::Preset p) {
    switch (p) {
        case DisplayPreferences::Preset::minimal: return "minimal";
        case DisplayPreferences::Preset::balanced: return "balanced";
        case DisplayPreferences::Preset::powerUser: return "powerUser";
    }
    return "";
}

constexpr std::string_view rawValue(DisplayPreferences::Language l) {
    using L = DisplayPreferences::Language;
    switch (l) {
        case L::auto_: return "auto";
        case L::de: return "de";
        case L::en: return "en";
        case L::fr: return "fr";
        case L::es: return "es";
        case L::it: return "it";
        case L::pt: return "pt";
        case L::nl: return "nl";
        case L::pl: return "pl";
        case L::ja: return "ja";
        case L::zh: return "zh";
        case L::tr: return "tr";
        case L::ru: return "ru";
        case L::ko: return "ko";
    }
    return "";
}

template <>
struct EnumCases<DisplayPreferences::ChartStyle> {
    static constexpr std::array values{DisplayPreferences::ChartStyle::line, DisplayPreferences::ChartStyle::area,
                                       DisplayPreferences::ChartStyle::bar};
};

template <>
struct EnumCases<DisplayPreferences::HistoryRange> {
    static constexpr std::array values{
        DisplayPreferences::HistoryRange::oneMinute, DisplayPreferences::HistoryRange::fiveMinutes,
        DisplayPreferences::HistoryRange::fifteenMinutes, DisplayPreferences::HistoryRange::oneHour};
};

template <>
struct EnumCases<DisplayPreferences::Preset> {
    static constexpr std::array values{DisplayPreferences::Preset::minimal, DisplayPreferences::Preset::balanced,
                                       DisplayPreferences::Preset::powerUser};
};

template <>
struct EnumCases<DisplayPreferences::Language> {
    using L = DisplayPreferences::Language;
    static constexpr std::array values{L::auto_, L::de, L::en, L::fr, L::es, L::it, L::pt,
                                       L::nl,    L::pl, L::ja, L::zh, L::tr, L::ru, L::ko};
};

}  // namespace vtl
