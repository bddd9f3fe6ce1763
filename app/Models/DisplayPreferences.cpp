/*
 * Holds the user's whole configuration: defaults, presets, the JSON stored form, range correction
 * and loading from and saving to UserDefaults. One field table pairs each stored key with a member
 * pointer, a strict or tolerant rule and a content check, and std::visit over that pointer chooses
 * the matching read or write overload, so toJson and fromJson share a single list of fields. load
 * tries the current key, then the v2 and v1 keys; for each it runs decode (parse, then fromJson),
 * then bringIntoRange, and logs any fields that fell back or changed. If the current document
 * cannot be read, keepUnreadableCopy stores its bytes before the defaults are returned. save
 * writes the encoded text under the current key only.
 */
#include "Models/DisplayPreferences.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "Models/TileIconOptions.h"
#include "platform/BoundedJson.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace vtl {

// Function-local static, built on first use and shared after that; every default elsewhere in this
// file is copied from it, so the member initializers in the header are the only source of default
// values.
const DisplayPreferences& DisplayPreferences::defaultValue() {
    static const DisplayPreferences value{};
    return value;
}

// Same identifiers and order as the default menuBarOrder; isKnownTileID searches these seven
// entries linearly.
const std::array<std::string_view, 7>& DisplayPreferences::knownTileIDs() {
    static constexpr std::array<std::string_view, 7> ids{"cpu", "gpu", "thermal", "memory", "disk", "fan", "ane"};
    return ids;
}

bool DisplayPreferences::isKnownTileID(std::string_view id) {
    const auto& ids = knownTileIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// minimal and powerUser start from *this, so every field they don't assign (icons, colours,
// alerts, refresh interval, tile orders) is kept; balanced starts from the defaults and copies
// back only six personal fields.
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
            // minimal leaves menuBarLiveDisk, menuBarLivePower, menuBarLiveFan and menuBarLiveANE
            // as they were; only the four live flags below are cleared.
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
    // Reached only for a Preset value outside its three cases, for example an integer cast to the
    // enum; the copy comes back unchanged.
    return *this;
}

// ---- Stored form ----

namespace {

using DP = DisplayPreferences;
using json = nlohmann::json;

// Strict fields make the whole document unusable when they hold the wrong type; tolerant ones
// fall back to their default alone.
enum class Rule { strict, tolerant };

// What a value that has the right type must also be to be kept; otherwise the field takes its
// default. Texts are bounded by what the interface can show: a symbol of the symbol table, a
// colour text, a language code.
enum class Check { none, symbol, colour, languageCode };

using Member = std::variant<bool DP::*, int DP::*, double DP::*, std::string DP::*, std::vector<std::string> DP::*,
                            DP::ChartStyle DP::*, DP::HistoryRange DP::*>;

// One row per stored key. The member pointer sits in a variant so a generic lambda can recover the
// field's C++ type and pick the read, write or passes overload for it.
struct Field {
    const char* name;
    Member member;
    Rule rule;
    Check check = Check::none;
};

// One-letter aliases keep each table row on one line.
constexpr Rule S = Rule::strict;
constexpr Rule T = Rule::tolerant;

// Every field, in declaration order; the stored key is the field's name.
const std::vector<Field>& fields() {
    // A row's name is its stored key, so renaming a row changes the stored form and leaves old
    // values unread. A field with no row is neither saved nor loaded. A wrong type in any strict
    // row (live flags, icons, the two tile lists, menuBarCompact) rejects the whole document.
    static const std::vector<Field> table{
        {"showCPU", &DP::showCPU, T},
        {"showGPU", &DP::showGPU, T},
        {"showThermal", &DP::showThermal, T},
        {"showMemory", &DP::showMemory, T},
        {"showDiskIO", &DP::showDiskIO, T},
        {"showPower", &DP::showPower, T},
        {"showFan", &DP::showFan, T},
        {"showANE", &DP::showANE, T},
        {"menuBarLiveCPU", &DP::menuBarLiveCPU, S},
        {"menuBarLiveGPU", &DP::menuBarLiveGPU, S},
        {"menuBarLiveMemory", &DP::menuBarLiveMemory, S},
        {"menuBarLiveTemp", &DP::menuBarLiveTemp, S},
        {"menuBarLiveDisk", &DP::menuBarLiveDisk, S},
        {"menuBarLivePower", &DP::menuBarLivePower, S},
        {"menuBarLiveFan", &DP::menuBarLiveFan, S},
        {"menuBarLiveANE", &DP::menuBarLiveANE, S},
        {"iconCPU", &DP::iconCPU, S, Check::symbol},
        {"iconGPU", &DP::iconGPU, S, Check::symbol},
        {"iconThermal", &DP::iconThermal, S, Check::symbol},
        {"iconMemory", &DP::iconMemory, S, Check::symbol},
        {"iconDisk", &DP::iconDisk, S, Check::symbol},
        {"iconPower", &DP::iconPower, S, Check::symbol},
        {"iconFan", &DP::iconFan, S, Check::symbol},
        {"iconANE", &DP::iconANE, S, Check::symbol},
        {"menuBarOrder", &DP::menuBarOrder, S},
        {"menuBarCompact", &DP::menuBarCompact, S},
        {"compactPriority", &DP::compactPriority, S},
        {"refreshIntervalSeconds", &DP::refreshIntervalSeconds, T},
        {"autoRelieveOnPressure", &DP::autoRelieveOnPressure, T},
        {"launchAtLogin", &DP::launchAtLogin, T},
        {"graphsCPU", &DP::graphsCPU, T},
        {"graphsPCore", &DP::graphsPCore, T},
        {"graphsECore", &DP::graphsECore, T},
        {"graphsGPU", &DP::graphsGPU, T},
        {"graphsMemory", &DP::graphsMemory, T},
        {"graphsDisk", &DP::graphsDisk, T},
        {"graphsPower", &DP::graphsPower, T},
        {"graphsANE", &DP::graphsANE, T},
        {"chartStyle", &DP::chartStyle, T},
        {"historyRange", &DP::historyRange, T},
        {"colorCPU", &DP::colorCPU, T, Check::colour},
        {"colorPCore", &DP::colorPCore, T, Check::colour},
        {"colorECore", &DP::colorECore, T, Check::colour},
        {"colorGPU", &DP::colorGPU, T, Check::colour},
        {"colorMemory", &DP::colorMemory, T, Check::colour},
        {"colorDisk", &DP::colorDisk, T, Check::colour},
        {"colorPower", &DP::colorPower, T, Check::colour},
        {"colorANE", &DP::colorANE, T, Check::colour},
        {"alertCPUEnabled", &DP::alertCPUEnabled, T},
        {"alertCPUThreshold", &DP::alertCPUThreshold, T},
        {"alertGPUEnabled", &DP::alertGPUEnabled, T},
        {"alertGPUThreshold", &DP::alertGPUThreshold, T},
        {"alertMemoryEnabled", &DP::alertMemoryEnabled, T},
        {"alertMemoryThreshold", &DP::alertMemoryThreshold, T},
        {"alertPressureEnabled", &DP::alertPressureEnabled, T},
        {"alertTempEnabled", &DP::alertTempEnabled, T},
        {"alertTempCelsius", &DP::alertTempCelsius, T},
        {"alertDiskEnabled", &DP::alertDiskEnabled, T},
        {"alertDiskThreshold", &DP::alertDiskThreshold, T},
        {"alertPowerEnabled", &DP::alertPowerEnabled, T},
        {"alertPowerWatts", &DP::alertPowerWatts, T},
        {"alertFanEnabled", &DP::alertFanEnabled, T},
        {"alertFanRPM", &DP::alertFanRPM, T},
        {"alertANEEnabled", &DP::alertANEEnabled, T},
        {"alertANEThreshold", &DP::alertANEThreshold, T},
        {"miniWidgetEnabled", &DP::miniWidgetEnabled, T},
        {"miniWidgetX", &DP::miniWidgetX, T},
        {"miniWidgetY", &DP::miniWidgetY, T},
        {"languageCode", &DP::languageCode, T, Check::languageCode},
        {"hasCompletedFirstRunLanguage", &DP::hasCompletedFirstRunLanguage, T},
        {"hogDetectorEnabled", &DP::hogDetectorEnabled, T},
        {"hogCPUThreshold", &DP::hogCPUThreshold, T},
        {"hogMinDurationSeconds", &DP::hogMinDurationSeconds, T},
    };
    return table;
}

// Each reader gives nothing when the value has another type.
std::optional<bool> read(const json& v, bool*) {
    // No conversion: a stored 0 or 1 is the wrong type for a bool field.
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

// A whole number beyond an int is the int on its side: the field's range then brings it to
// its bound, as it does any number too large or too small for the control.
std::optional<int> read(const json& v, int*) {
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    // Tested first because nlohmann also reports unsigned values as is_number_integer; reading a
    // value above INT64_MAX through get<int64_t> would wrap it to a negative number.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(highest) ? highest : static_cast<int>(u);
    }
    if (v.is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), lowest, highest));
    if (v.is_number_float()) {
        // A whole number written with a fraction part ("4500.0") is still that integer.
        const double d = v.get<double>();
        if (std::isnan(d) || d != std::trunc(d)) return std::nullopt;
        return static_cast<int>(std::clamp<double>(d, lowest, highest));
    }
    return std::nullopt;
}

std::optional<double> read(const json& v, double*) {
    // Integers count as numbers here, so a stored 1 for refreshIntervalSeconds reads as 1.0.
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

std::optional<std::string> read(const json& v, std::string*) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::vector<std::string>> read(const json& v, std::vector<std::string>*) {
    // One non-string element rejects the whole list. Both lists are strict, so that also rejects
    // the document.
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Enums are stored as their rawValue text (see write below), so a non-string is the wrong type and
// the text is mapped back by fromRawValue.
template <class E>
std::optional<E> readCase(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return fromRawValue<E>(v.get_ref<const std::string&>());
}

std::optional<DP::ChartStyle> read(const json& v, DP::ChartStyle*) { return readCase<DP::ChartStyle>(v); }
std::optional<DP::HistoryRange> read(const json& v, DP::HistoryRange*) { return readCase<DP::HistoryRange>(v); }

// Non-string values carry no check; for a std::string the non-template overload below wins
// overload resolution.
template <class Value>
bool passes(const Value&, Check) {
    return true;
}

bool passes(const std::string& text, Check check) {
    switch (check) {
        case Check::none: return true;
        case Check::symbol: return TileIconOptions::accepts(text);
        // Counts bytes, not characters, and checks only length: the hex format itself is not
        // checked here.
        case Check::colour: return text.size() <= DP::kMaxColourTextLength;
        case Check::languageCode: return text.size() <= DP::kMaxLanguageCodeLength;
    }
    return true;
}

// Keeps the first of each identifier: a list of thousands of copies of one tile would draw a
// strip far wider than any screen.
void dropRepeats(std::vector<std::string>& ids) {
    std::vector<std::string> seen;
    std::erase_if(ids, [&](const std::string& id) {
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
        seen.push_back(id);
        return false;
    });
}

// The write overloads mirror the readers and are chosen by the type of this->*member in toJson.
json write(bool b) { return b; }
json write(int i) { return i; }
json write(double d) { return d; }
json write(const std::string& s) { return s; }
json write(const std::vector<std::string>& list) { return list; }
json write(DP::ChartStyle s) { return std::string(rawValue(s)); }
json write(DP::HistoryRange r) { return std::string(rawValue(r)); }

}  // namespace

json DisplayPreferences::toJson() const {
    json document = json::object();
    // The document is built from the table, so only fields with a row are written.
    for (const Field& f : fields()) std::visit([&](auto member) { document[f.name] = write(this->*member); }, f.member);
    return document;
}

// Compact, keys unsorted. A text that is not valid UTF-8 gets replacement characters and a
// number that is not finite is written as null (read back as its default), so one odd field
// never costs the whole save.
std::string DisplayPreferences::encoded() const {
    // Indent -1 means no whitespace at all; the replace handler is what lets invalid UTF-8 through
    // instead of throwing.
    return toJson().dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<DisplayPreferences> DisplayPreferences::fromJson(const json& document,
                                                               std::vector<std::string_view>* fallbacks) {
    if (!document.is_object()) return std::nullopt;
    // Starting from the defaults means any key missing from the document keeps its default value.
    DisplayPreferences p = defaultValue();
    // A document from before the first-run language picker existed belongs to someone who
    // has long chosen a language.
    p.hasCompletedFirstRunLanguage = true;
    for (const Field& f : fields()) {
        auto it = document.find(f.name);
        // An absent key is neither a fallback nor a strict failure: an older document simply lacks
        // it.
        if (it == document.end()) continue;
        bool typed = false;
        bool kept = false;
        // A null skips reading and so never fails a strict field; it is counted only as a
        // fallback. This matches encoded, which writes a non-finite number as null.
        if (!it->is_null()) {
            std::visit(
                [&](auto member) {
                    using Value = std::remove_reference_t<decltype(p.*member)>;
                    auto value = read(*it, static_cast<Value*>(nullptr));
                    if (!value) return;
                    typed = true;
                    // A value of the right type that fails its check, such as an unknown icon
                    // symbol, is a fallback even in a strict field. Only a wrong type rejects the
                    // document.
                    if (!passes(*value, f.check)) return;
                    p.*member = std::move(*value);
                    kept = true;
                },
                f.member);
            if (!typed && f.rule == Rule::strict) return std::nullopt;
        }
        if (!kept && fallbacks) fallbacks->push_back(f.name);
    }

    // Every known tile appears in the order exactly once; unknown identifiers go.
    std::vector<std::string> order = std::move(p.menuBarOrder);
    for (const auto& id : defaultValue().menuBarOrder)
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    std::erase_if(order, [](const std::string& id) { return !isKnownTileID(id); });
    dropRepeats(order);
    p.menuBarOrder = std::move(order);
    // Unlike menuBarOrder, missing tiles are not added back, so this list may end up shorter than
    // the default or empty.
    std::erase_if(p.compactPriority, [](const std::string& id) { return !isKnownTileID(id); });
    dropRepeats(p.compactPriority);
    return p;
}

std::optional<DisplayPreferences> DisplayPreferences::decode(std::string_view text,
                                                             std::vector<std::string_view>* fallbacks) {
    json document = parseBoundedJson(text);
    // A discarded value marks text that did not parse, or that nested too deeply for
    // parseBoundedJson.
    if (document.is_discarded()) return std::nullopt;
    return fromJson(document, fallbacks);
}

// Examples: 0.1 gives 0.5, 1.0 stays 1.0, 5 gives 2.0, NaN and -inf give 0.5, and +inf gives 2.0.
double DisplayPreferences::clampedRefreshInterval(double seconds) {
    if (std::isnan(seconds)) return 0.5;
    double r = std::max(seconds, 0.5);
    return r < 2.0 ? r : 2.0;
}

namespace {

// The range each number's control on the settings page offers (in stored units), in
// declaration order. A position outside its range is no position rather than the nearest one.
struct NumberRange {
    const char* name;
    std::variant<double DP::*, int DP::*> member;
    double low, high;
    bool position = false;
};

// The array size must match the number of rows; every member named here is a double or an int.
const std::array<NumberRange, 12>& numberRanges() {
    static const std::array<NumberRange, 12> table{{
        {"alertCPUThreshold", &DP::alertCPUThreshold, 0.5, 1.0},
        {"alertGPUThreshold", &DP::alertGPUThreshold, 0.5, 1.0},
        {"alertMemoryThreshold", &DP::alertMemoryThreshold, 0.5, 1.0},
        {"alertTempCelsius", &DP::alertTempCelsius, 60, 100},
        {"alertDiskThreshold", &DP::alertDiskThreshold, 0.5, 1.0},
        // No row offers these two: watts up to more than a desktop draws, and a fraction.
        {"alertPowerWatts", &DP::alertPowerWatts, 0, 1000},
        {"alertFanRPM", &DP::alertFanRPM, 2000, 7000},
        {"alertANEThreshold", &DP::alertANEThreshold, 0, 1.0},
        {"miniWidgetX", &DP::miniWidgetX, 0, DP::kMaxWindowCoordinate, true},
        {"miniWidgetY", &DP::miniWidgetY, 0, DP::kMaxWindowCoordinate, true},
        {"hogCPUThreshold", &DP::hogCPUThreshold, 0.05, 1.0},
        {"hogMinDurationSeconds", &DP::hogMinDurationSeconds, 60, 1800},
    }};
    return table;
}

}  // namespace

std::vector<std::string> DisplayPreferences::bringIntoRange() {
    std::vector<std::string> changes;
    auto note = [&](const char* name, double was, double now) {
        changes.push_back(fmt::format("{} {} \u2192 {}", name, was, now));
    };
    // Checked and noted on its own because its rule (NaN gives 0.5) differs from the table's rule
    // (NaN gives the default).
    if (const double was = refreshIntervalSeconds; clampedRefreshInterval(was) != was) {
        refreshIntervalSeconds = clampedRefreshInterval(was);
        note("refreshIntervalSeconds", was, refreshIntervalSeconds);
    }
    for (const NumberRange& r : numberRanges()) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(this->*member)>;
                // alertFanRPM is an int and is widened to double here; its bounds are whole
                // numbers, so the cast back below is exact.
                const double was = static_cast<double>(this->*member);
                // std::clamp returns NaN unchanged because every comparison with NaN is false; the
                // NaN cases are handled just below.
                double now = std::clamp(was, r.low, r.high);
                if (r.position) {
                    // Examples: 40000 clamps to 32767, which differs, so it becomes -1; a stored
                    // -1 clamps to 0, becomes -1 again and is not noted. A NaN also differs from
                    // itself and becomes -1.
                    if (now != was) now = -1;
                } else if (std::isnan(was)) {
                    now = static_cast<double>(defaultValue().*member);
                }
                // A NaN never compares equal here, so a non-position NaN that took its default is
                // always written back and noted.
                if (now == was) return;
                this->*member = static_cast<Value>(now);
                note(r.name, was, now);
            },
            r.member);
    }
    return changes;
}

namespace {

// The current document could not be read and the next save replaces it: keep the user's bytes
// under a key of their own, the newest few copies, each no larger than what was read.
void keepUnreadableCopy(UserDefaults& defaults, const json& stored, const Logger& log, WallTime now) {
    const std::string_view prefix = DP::kUnreadableBackupKey;
    auto isCopyKey = [&](std::string_view k) {
        // Matches the bare prefix or the prefix followed by a dot, so a different key that only
        // begins with the same text is not taken for a copy.
        return k.starts_with(prefix) && (k.size() == prefix.size() || k[prefix.size()] == '.');
    };
    std::vector<std::string> copies;
    for (const auto& k : defaults.keys())
        if (isCopyKey(k)) copies.push_back(k);
    // Compact UTC stamps sort in time order as text, and the bare prefix sorts before any
    // "prefix." key.
    std::sort(copies.begin(), copies.end());  // by time; an older unstamped copy first
    for (const auto& k : copies) {
        // While the bad document stays in place, each start finds it already kept and adds no
        // further copy.
        if (defaults.value(k) == stored) return;  // kept at an earlier start
    }
    // The size is measured on the dumped form, the same form written for a non-string value.
    const std::size_t size = stored.dump(-1, ' ', false, json::error_handler_t::replace).size();
    if (size > DP::kMaxUnreadableCopyBytes) {
        // Too large to keep inside the store: a file beside it holds the document's bytes.
        const std::string bytes = stored.is_string() ? stored.get<std::string>()
                                                     : stored.dump(-1, ' ', false, json::error_handler_t::replace);
        if (auto kept = defaults.keepCopyBeside(prefix, bytes)) {
            log.error("Stored display preferences under {} could not be read; kept them in {} and fell back",
                      DP::kStorageKey, *kept);
            return;
        }
        log.error(
            "Stored display preferences under {} could not be read and are too large ({} bytes) to keep a "
            "copy; fell back",
            DP::kStorageKey, size);
        return;
    }
    const std::string stamp = iso8601UTC(now, Iso8601::compact);
    std::string key = std::string(prefix) + "." + stamp;
    // Two copies with the same stamp get "-1", "-2" and so on appended until a free key is found.
    for (int n = 1; defaults.value(key); ++n) key = std::string(prefix) + "." + stamp + "-" + std::to_string(n);
    defaults.set(key, stored);
    copies.push_back(key);
    std::sort(copies.begin(), copies.end());
    // Removes the oldest keys until kKeptUnreadableCopies remain: with four copies and a limit of
    // three, only copies[0] is removed.
    for (std::size_t i = 0; i + DP::kKeptUnreadableCopies < copies.size(); ++i) defaults.remove(copies[i]);
    log.error("Stored display preferences under {} could not be read; kept them under {} and fell back",
              DP::kStorageKey, key);
}

// Joins the names with ", " for a log line; it takes both the string_view fallback names and the
// string change texts.
template <class Text>
std::string joined(const std::vector<Text>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

DisplayPreferences DisplayPreferences::load(UserDefaults& defaults, const Logger& log, WallTime now) {
    // Newest key first; the first key that decodes wins, even when newer keys exist but are
    // unreadable.
    for (std::string_view key : {kStorageKey, kStorageKeyV2, kStorageKeyV1}) {
        const std::string k(key);
        auto stored = defaults.value(k);
        if (!stored) continue;
        std::optional<DisplayPreferences> p;
        std::vector<std::string_view> fallbacks;
        // A stored value that is not a string leaves p empty and is handled like text that did not
        // decode.
        if (stored->is_string()) p = decode(stored->get_ref<const std::string&>(), &fallbacks);
        if (p) {
            // Once per start: the next save writes the defaults in their place.
            if (!fallbacks.empty())
                log.notice("Stored display preferences under {}: {} could not be used; took the default", key,
                           joined(fallbacks));
            if (auto changes = p->bringIntoRange(); !changes.empty())
                log.notice("Stored display preferences under {}: out of range, brought into it: {}", key,
                           joined(changes));
            return *p;
        }
        // Only the current key is backed up: save never overwrites the v2 or v1 keys, so their
        // bytes stay anyway.
        if (key == kStorageKey) keepUnreadableCopy(defaults, *stored, log, now);
    }
    return defaultValue();
}

// Stores the encoded text, a string, which is the only form load's decode path reads.
void DisplayPreferences::save(UserDefaults& defaults) const { defaults.set(std::string(kStorageKey), encoded()); }

}  // namespace vtl
