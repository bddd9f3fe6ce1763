/*
 * Tests DisplayPreferences, the settings value behind the menu-bar tiles, graphs, alerts and mini
 * widget: its equality, its presets, its tile and language identifiers, its JSON form, and how it
 * is loaded from and saved to a user-defaults store. Most tests build a value with
 * `everythingChanged()`, encode or store it, then decode or load it and compare with an expected
 * value, so a field lost or altered anywhere on the way shows up. `Store` bundles a fresh test
 * runtime, an in-memory defaults store, a logger and the manual clock, and `load()` passes the
 * clock's wall time so that copies of unreadable documents get stamped keys. Loading tries
 * `displayPreferences.v3`, then `.v2`, then `.v1`. It brings out-of-range numbers into their
 * controls' ranges with one log line and sets damaged current documents aside under their own keys
 * or files. Only `save` writes the current key.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "Models/DisplayPreferences.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/Scratch.h"
#include "support/TestRuntime.h"

using namespace vtl;
using json = nlohmann::json;
using DP = DisplayPreferences;
using Tiles = std::vector<std::string>;

namespace {

// The default menu-bar order, as the stored-form test checks; the tile-identifier test also treats
// these seven as the only known tile IDs besides rejected look-alikes.
const Tiles kDefaultOrder{"cpu", "gpu", "thermal", "memory", "disk", "fan", "ane"};

// Every field differs from its default, so a field that is lost anywhere on the way shows.
DP everythingChanged() {
    DP p;
    p.showCPU = false, p.showGPU = true, p.showThermal = false, p.showMemory = false;
    p.showDiskIO = true, p.showPower = true, p.showFan = true, p.showANE = false;
    p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = false;
    p.menuBarLiveDisk = p.menuBarLivePower = p.menuBarLiveFan = p.menuBarLiveANE = false;
    p.iconCPU = "waveform.path.ecg", p.iconGPU = "display", p.iconThermal = "flame", p.iconMemory = "chart.pie.fill";
    p.iconDisk = "opticaldisc", p.iconPower = "brain", p.iconFan = "wind", p.iconANE = "bolt.fill";
    // The default order reversed: all seven known tiles are present once, so completing and
    // filtering the list on load leaves it as it is.
    p.menuBarOrder = {"ane", "fan", "disk", "memory", "thermal", "gpu", "cpu"};
    p.menuBarCompact = true;
    // A single known tile, so loading neither drops it nor adds the missing tiles, because
    // priority lists are filtered but never completed.
    p.compactPriority = {"cpu"};
    // Inside the 0.5 to 2.0 range that loading clamps to, so the round trip keeps it unchanged;
    // every number below is likewise chosen inside its control's range, and `bringIntoRange` finds
    // nothing to change here.
    p.refreshIntervalSeconds = 1.75;
    p.autoRelieveOnPressure = true, p.launchAtLogin = true;
    p.graphsCPU = p.graphsPCore = p.graphsECore = p.graphsGPU = p.graphsMemory = false;
    p.graphsDisk = p.graphsPower = true, p.graphsANE = false;
    p.chartStyle = DP::ChartStyle::bar;
    p.historyRange = DP::HistoryRange::oneHour;
    p.colorCPU = "FF0000", p.colorPCore = "00FF00", p.colorECore = "0000FF", p.colorGPU = "111111";
    p.colorMemory = "222222", p.colorDisk = "333333", p.colorPower = "444444", p.colorANE = "555555";
    p.alertCPUEnabled = true, p.alertCPUThreshold = 0.5;
    p.alertGPUEnabled = true, p.alertGPUThreshold = 0.55;
    p.alertMemoryEnabled = true, p.alertMemoryThreshold = 0.6;
    p.alertPressureEnabled = true;
    p.alertTempEnabled = true, p.alertTempCelsius = 80.5;
    p.alertDiskEnabled = true, p.alertDiskThreshold = 0.65;
    p.alertPowerEnabled = true, p.alertPowerWatts = 20.25;
    // Between the fan control's bounds of 2000 and 7000, and an integer, because a non-integral
    // stored RPM falls back to the default.
    p.alertFanEnabled = true, p.alertFanRPM = 3100;
    p.alertANEEnabled = true, p.alertANEThreshold = 0.7;
    // A position from 0 to 32767 is kept on load; anything outside becomes -1, the value for no
    // position.
    p.miniWidgetEnabled = true, p.miniWidgetX = 120.5, p.miniWidgetY = 33;
    p.languageCode = "de";
    // Set explicitly: a decoded document without this key, or with a non-boolean value, reads it
    // as true, so only an explicit false survives a round trip.
    p.hasCompletedFirstRunLanguage = true;
    p.hogDetectorEnabled = true, p.hogCPUThreshold = 0.3, p.hogMinDurationSeconds = 60;
    return p;
}

// Records a test failure that shows the document's text, but still returns a value (the defaults)
// so the caller's remaining checks run instead of crashing on an empty optional.
DP decodeOrFail(const json& document) {
    auto p = DP::fromJson(document);
    EXPECT_TRUE(p) << document.dump();
    return p.value_or(DP::defaultValue());
}

// Each case builds its own `Store`, so the log records and the stored keys start empty for every
// row.
struct Store {
    vtl::testing::TestRuntime v;  // its clock: 2027-01-15 08:00:00 UTC
    std::shared_ptr<MemoryLogSink>& sink = v.logSink;
    Log& log = v.log;
    // Log records carry this category, which the unreadable-document test checks.
    Logger logger = log.category("MetricsCoordinator");
    MemoryUserDefaults defaults;
    ManualClock& clock = v.clock;

    // The wall time passed here names the keys and side files that hold unreadable documents;
    // advancing `clock` changes that name.
    DP load() { return DP::load(defaults, logger, clock.wallNow()); }
    // Stores the document as JSON text, the form `save` writes, rather than as a structured value.
    void put(std::string_view key, const json& document) { defaults.set(std::string(key), document.dump()); }
};

}  // namespace

// ---- Fields, defaults and presets ----

TEST(DisplayPreferences, EqualityCoversEveryField) {
    DP a, b;
    b.miniWidgetX = 10;
    // A single changed field must break equality; if `operator==` skipped a field, the round-trip
    // tests could pass while losing that field.
    EXPECT_NE(a, b);
    // The round trip below relies on this value touching every stored field.
    const json changed = everythingChanged().toJson(), defaults = DP::defaultValue().toJson();
    // `at` throws for a key the changed document lacks, and each default key must hold a different
    // value, so every stored field is proven to differ from its default.
    for (const auto& [key, value] : defaults.items()) EXPECT_NE(changed.at(key), value) << key;
}

TEST(DisplayPreferences, BalancedResetsTheLookButKeepsMachineAndUserSettings) {
    DP custom = everythingChanged();
    // Balanced resets display, graph, colour, alert and hog settings to the defaults; the fields
    // restored below are the ones it carries over from the input.
    DP balanced = custom.applyingPreset(DP::Preset::balanced);

    DP expected = DP::defaultValue();
    expected.launchAtLogin = true;
    expected.miniWidgetEnabled = true, expected.miniWidgetX = 120.5, expected.miniWidgetY = 33;
    expected.languageCode = "de";
    expected.hasCompletedFirstRunLanguage = true;
    // Carried over: the login item, the mini widget's switch and position, the language and the
    // first-run flag.
    EXPECT_EQ(balanced, expected);
}

TEST(DisplayPreferences, MinimalAndPowerUserChangeOnlyTheirFields) {
    struct Case {
        DP::Preset preset;
        // Applied to a copy of `everythingChanged()` to give the exact value the preset must
        // produce; any field the lambda does not touch must come through unchanged.
        std::function<void(DP&)> change;  // what the preset does to `everythingChanged()`
    } const cases[] = {
        {DP::Preset::minimal,
         [](DP& p) {
             p.showCPU = p.showThermal = true;
             p.showGPU = p.showMemory = p.showDiskIO = p.showPower = p.showFan = p.showANE = false;
             p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = false;
             // Disk, power, fan and neural-engine live switches and every alert stay.
             p.menuBarCompact = true;
             p.graphsCPU = true;
             p.graphsPCore = p.graphsECore = p.graphsGPU = p.graphsMemory = false;
             p.graphsDisk = p.graphsPower = p.graphsANE = false;
             p.chartStyle = DP::ChartStyle::line;
             p.historyRange = DP::HistoryRange::oneMinute;
             p.hogDetectorEnabled = false;
         }},
        {DP::Preset::powerUser,
         [](DP& p) {
             p.showCPU = p.showGPU = p.showThermal = p.showMemory = true;
             p.showDiskIO = p.showPower = p.showFan = p.showANE = true;
             p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = true;
             p.menuBarLiveDisk = p.menuBarLivePower = p.menuBarLiveFan = p.menuBarLiveANE = true;
             p.menuBarCompact = false;  // even though it was on
             p.graphsCPU = p.graphsPCore = p.graphsECore = p.graphsGPU = true;
             p.graphsMemory = p.graphsDisk = p.graphsPower = p.graphsANE = true;
             p.chartStyle = DP::ChartStyle::area;
             p.historyRange = DP::HistoryRange::fifteenMinutes;
             p.hogDetectorEnabled = true;  // threshold and duration stay
         }},
    };
    for (const auto& c : cases) {
        // Names the preset in the failure output with its stored raw string.
        SCOPED_TRACE(std::string(rawValue(c.preset)));
        DP expected = everythingChanged();
        c.change(expected);
        // Comparing whole values proves that the preset touches nothing but the fields its lambda
        // sets, for example the icons, colours and alert thresholds.
        EXPECT_EQ(everythingChanged().applyingPreset(c.preset), expected);
    }
    DP minimalFromDefaults = DP::defaultValue().applyingPreset(DP::Preset::minimal);
    // Minimal does not touch the disk and neural-engine live switches, so they keep the defaults'
    // value, which is on.
    EXPECT_TRUE(minimalFromDefaults.menuBarLiveDisk && minimalFromDefaults.menuBarLiveANE);
}

TEST(DisplayPreferences, TileIdentifiersAndLanguageCodes) {
    // Every default tile is known.
    for (const auto& id : kDefaultOrder) EXPECT_TRUE(DP::isKnownTileID(id)) << id;
    // Matching is exact: "power" is not a tile even though the value has `showPower`, upper case
    // fails, and the empty string fails.
    for (const char* id : {"power", "CPU", "", "network"}) EXPECT_FALSE(DP::isKnownTileID(id)) << id;

    using L = DP::Language;
    // The enumerator carries a trailing underscore because `auto` is a C++ keyword; its raw value
    // is plain "auto".
    EXPECT_EQ(fromRawValue<L>("auto"), L::auto_);
    EXPECT_EQ(fromRawValue<L>("ko"), L::ko);
    // Raw values match case-sensitively and the empty string matches nothing.
    EXPECT_FALSE(fromRawValue<L>("EN"));
    EXPECT_FALSE(fromRawValue<L>(""));
    std::vector<std::string_view> codes;
    for (L l : allCases<L>()) codes.push_back(rawValue(l));
    // `allCases` order is fixed, starting with "auto", and this list pins both the order and the
    // set of codes.
    EXPECT_EQ(codes, (std::vector<std::string_view>{"auto", "de", "en", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh",
                                                    "tr", "ru", "ko"}));
}

// ---- Stored form ----

TEST(DisplayPreferencesStore, DocumentHasExactlyTheFieldNames) {
    // The full list of keys the stored document may hold; a renamed or added field fails this test
    // until the list follows it.
    const std::vector<std::string> names{"showCPU",
                                         "showGPU",
                                         "showThermal",
                                         "showMemory",
                                         "showDiskIO",
                                         "showPower",
                                         "showFan",
                                         "showANE",
                                         "menuBarLiveCPU",
                                         "menuBarLiveGPU",
                                         "menuBarLiveMemory",
                                         "menuBarLiveTemp",
                                         "menuBarLiveDisk",
                                         "menuBarLivePower",
                                         "menuBarLiveFan",
                                         "menuBarLiveANE",
                                         "iconCPU",
                                         "iconGPU",
                                         "iconThermal",
                                         "iconMemory",
                                         "iconDisk",
                                         "iconPower",
                                         "iconFan",
                                         "iconANE",
                                         "menuBarOrder",
                                         "menuBarCompact",
                                         "compactPriority",
                                         "refreshIntervalSeconds",
                                         "autoRelieveOnPressure",
                                         "launchAtLogin",
                                         "graphsCPU",
                                         "graphsPCore",
                                         "graphsECore",
                                         "graphsGPU",
                                         "graphsMemory",
                                         "graphsDisk",
                                         "graphsPower",
                                         "graphsANE",
                                         "chartStyle",
                                         "historyRange",
                                         "colorCPU",
                                         "colorPCore",
                                         "colorECore",
                                         "colorGPU",
                                         "colorMemory",
                                         "colorDisk",
                                         "colorPower",
                                         "colorANE",
                                         "alertCPUEnabled",
                                         "alertCPUThreshold",
                                         "alertGPUEnabled",
                                         "alertGPUThreshold",
                                         "alertMemoryEnabled",
                                         "alertMemoryThreshold",
                                         "alertPressureEnabled",
                                         "alertTempEnabled",
                                         "alertTempCelsius",
                                         "alertDiskEnabled",
                                         "alertDiskThreshold",
                                         "alertPowerEnabled",
                                         "alertPowerWatts",
                                         "alertFanEnabled",
                                         "alertFanRPM",
                                         "alertANEEnabled",
                                         "alertANEThreshold",
                                         "miniWidgetEnabled",
                                         "miniWidgetX",
                                         "miniWidgetY",
                                         "languageCode",
                                         "hasCompletedFirstRunLanguage",
                                         "hogDetectorEnabled",
                                         "hogCPUThreshold",
                                         "hogMinDurationSeconds"};
    // Parses the text `encoded()` produces, so the check covers the same bytes `save` writes.
    const json document = json::parse(DP::defaultValue().encoded());
    std::set<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.insert(key);
    // Comparing sets proves that no field is missing and that no extra key is written.
    EXPECT_EQ(keys, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(document["chartStyle"], "area");
    // Enums are stored by their raw names; the defaults are area and oneMinute.
    EXPECT_EQ(document["historyRange"], "oneMinute");
    // The fan RPM is an int field, so it must be written as a JSON integer and not as a double
    // such as 4500.0.
    EXPECT_TRUE(document["alertFanRPM"].is_number_integer());
    EXPECT_EQ(document["menuBarOrder"], json(kDefaultOrder));
}

TEST(DisplayPreferencesStore, SaveThenLoadGivesAnEqualValue) {
    // Covers the defaults, a value with every field changed, and the output of a preset.
    for (const DP& value :
         {DP::defaultValue(), everythingChanged(), everythingChanged().applyingPreset(DP::Preset::minimal)}) {
        Store store;
        value.save(store.defaults);
        // Saving writes exactly one key, the current version's, and creates no copies of older
        // keys.
        EXPECT_EQ(store.defaults.keys(), std::vector<std::string>{"displayPreferences.v3"});
        EXPECT_EQ(store.load(), value);
    }
}

TEST(DisplayPreferencesStore, DocumentsThatAreNoObjectDoNotDecode) {
    // Fails for empty or non-JSON text, for JSON that is not an object, for a truncated object,
    // and for trailing content after a complete object ("{} {}").
    for (const char* text : {"", "garbage", "[]", "42", "\"showCPU\"", "null", "{\"showCPU\": true", "{} {}"})
        EXPECT_FALSE(DP::decode(text)) << text;
    // An empty object is the defaults, except that such a document's owner is past the first run.
    DP expected = DP::defaultValue();
    // The first-run flag is the single field where an empty object differs from `defaultValue()`.
    expected.hasCompletedFirstRunLanguage = true;
    EXPECT_EQ(DP::decode("{}"), expected);
    // Unknown keys are ignored, not rejected, and known keys beside them still decode.
    EXPECT_EQ(DP::decode(R"({"unknownKey": 5, "showGPU": true})")->showGPU, true);
}

TEST(DisplayPreferencesStore, StrictFieldsOfTheWrongTypeFailTheDocumentOthersFallBack) {
    // Each row replaces one key of a stored `everythingChanged()`. Without `expect`, the whole
    // document must fail; with it, the result is the stored value changed by `expect`.
    struct Case {
        const char* key;
        json stored;
        std::function<void(DP&)> expect;
    };
    // A reference to the shared default value; the lambdas below capture it by reference to read
    // the default icons and priority list.
    const DP& d = DP::defaultValue();
    const Case cases[] = {
        {"menuBarLiveCPU", 1, nullptr},
        {"menuBarLiveANE", "true", nullptr},
        {"iconCPU", 5, nullptr},
        {"menuBarOrder", "cpu", nullptr},
        {"menuBarOrder", json::array({"cpu", 3}), nullptr},
        {"menuBarCompact", "yes", nullptr},
        {"compactPriority", json::object(), nullptr},
        // Strict fields: a null is the same as a missing key.
        {"menuBarLiveCPU", nullptr, [](DP& p) { p.menuBarLiveCPU = true; }},
        {"iconThermal", nullptr, [&](DP& p) { p.iconThermal = d.iconThermal; }},
        {"menuBarCompact", nullptr, [](DP& p) { p.menuBarCompact = false; }},
        {"compactPriority", nullptr, [&](DP& p) { p.compactPriority = d.compactPriority; }},
        // Tolerant fields: only the field falls back.
        {"alertCPUThreshold", "0.95", [](DP& p) { p.alertCPUThreshold = 0.9; }},
        {"showGPU", 1, [](DP& p) { p.showGPU = false; }},
        {"showCPU", nullptr, [](DP& p) { p.showCPU = true; }},
        {"chartStyle", "pie", [](DP& p) { p.chartStyle = DP::ChartStyle::area; }},
        {"chartStyle", 2, [](DP& p) { p.chartStyle = DP::ChartStyle::area; }},
        {"historyRange", "tenMinutes", [](DP& p) { p.historyRange = DP::HistoryRange::oneMinute; }},
        {"historyRange", "OneHour", [](DP& p) { p.historyRange = DP::HistoryRange::oneMinute; }},
        {"alertFanRPM", 4500.5, [](DP& p) { p.alertFanRPM = 4500; }},
        {"alertFanRPM", "5000", [](DP& p) { p.alertFanRPM = 4500; }},
        // Beyond an int: the int on its side, which loading brings to the control's bound.
        {"alertFanRPM", 1e12, [](DP& p) { p.alertFanRPM = std::numeric_limits<int>::max(); }},
        {"alertFanRPM", -1e300, [](DP& p) { p.alertFanRPM = std::numeric_limits<int>::min(); }},
        {"alertFanRPM", json(std::uint64_t(1) << 63), [](DP& p) { p.alertFanRPM = std::numeric_limits<int>::max(); }},
        {"alertFanRPM", 5000.0, [](DP& p) { p.alertFanRPM = 5000; }},
        {"alertTempCelsius", 85, [](DP& p) { p.alertTempCelsius = 85.0; }},
        {"refreshIntervalSeconds", "fast", [](DP& p) { p.refreshIntervalSeconds = 1.0; }},
        {"languageCode", 7, [](DP& p) { p.languageCode = "en"; }},
        {"languageCode", "xx-unknown", [](DP& p) { p.languageCode = "xx-unknown"; }},
        {"colorCPU", false, [](DP& p) { p.colorCPU = ""; }},
        {"miniWidgetX", json::array(), [](DP& p) { p.miniWidgetX = -1.0; }},
        {"hasCompletedFirstRunLanguage", "no", [](DP& p) { p.hasCompletedFirstRunLanguage = true; }},
        {"hasCompletedFirstRunLanguage", nullptr, [](DP& p) { p.hasCompletedFirstRunLanguage = true; }},
        {"hasCompletedFirstRunLanguage", false, [](DP& p) { p.hasCompletedFirstRunLanguage = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " = " << c.stored.dump());
        // Each row starts again from the full changed document, so only the one replaced key can
        // account for a difference.
        json document = everythingChanged().toJson();
        // Assigning a null sets the key to JSON null; it does not remove the key, so these rows
        // test an explicit null.
        document[c.key] = c.stored;
        auto decoded = DP::fromJson(document);
        if (!c.expect) {
            // A strict field of the wrong type makes `fromJson` return nothing for the whole
            // document, not the defaults.
            EXPECT_FALSE(decoded);
            continue;
        }
        DP expected = everythingChanged();
        c.expect(expected);
        // Uses ASSERT so that a failed decode stops this row before `*decoded` is dereferenced.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, expected);
    }
}

// Covers the two tile lists: the menu-bar order is completed with the missing known tiles in
// default order, while the compact priority list is only filtered.
TEST(DisplayPreferencesStore, TileListsAreCompletedAndFiltered) {
    struct Case {
        const char* name;
        // A null here means the key is left out of the document entirely, so that field's default
        // is decoded.
        json order, priority;  // null: key left out
        Tiles expectedOrder, expectedPriority;
    } const cases[] = {
        {"missing tiles are appended, unknown ones dropped",
         json::array({"fan", "cpu", "power"}),
         nullptr,
         {"fan", "cpu", "gpu", "thermal", "memory", "disk", "ane"},
         {"thermal", "memory", "cpu", "fan", "gpu", "disk"}},
        {"duplicates are dropped, the first kept",
         json::array({"fan", "cpu", "fan", "cpu"}),
         json::array({"cpu", "thermal", "cpu"}),
         {"fan", "cpu", "gpu", "thermal", "memory", "disk", "ane"},
         {"cpu", "thermal"}},
        {"an empty order becomes the default one", json::array(), json::array(), kDefaultOrder, {}},
        {"priority loses unknown identifiers and gains nothing",
         nullptr,
         json::array({"bogus", "cpu"}),
         kDefaultOrder,
         {"cpu"}},
        {"case matters",
         json::array({"CPU", "ane"}),
         json::array({"Thermal", "ane"}),
         {"ane", "cpu", "gpu", "thermal", "memory", "disk", "fan"},
         {"ane"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The document starts as an empty object, so every field other than the two lists takes
        // its default.
        json document = json::object();
        if (!c.order.is_null()) document["menuBarOrder"] = c.order;
        if (!c.priority.is_null()) document["compactPriority"] = c.priority;
        DP p = decodeOrFail(document);
        EXPECT_EQ(p.menuBarOrder, c.expectedOrder);
        EXPECT_EQ(p.compactPriority, c.expectedPriority);
    }
}

// Clamps the refresh interval to 0.5 to 2.0 seconds, with NaN to 0.5 and infinities to the bound
// on their side. For example, 5 loads as 2.0 and -3 as 0.5.
TEST(DisplayPreferencesStore, RefreshIntervalIsClampedOnLoadOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double stored, loaded;
    } const cases[] = {{0.1, 0.5}, {0.5, 0.5}, {1.5, 1.5}, {2.0, 2.0}, {5, 2.0},
                       {-3, 0.5},  {0, 0.5},   {nan, 0.5}, {inf, 2.0}, {-inf, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(DP::clampedRefreshInterval(c.stored), c.loaded);
        // Non-finite values are checked only through the clamping function, since the JSON writer
        // cannot store them.
        if (!std::isfinite(c.stored)) continue;  // JSON has no such numbers
        Store store;
        store.put("displayPreferences.v3", {{"refreshIntervalSeconds", c.stored}});
        // `load` applies the clamp.
        EXPECT_EQ(store.load().refreshIntervalSeconds, c.loaded);
        // Decoding the stored text alone returns the number unclamped, and the stored text itself
        // is unchanged, so the clamp lives only in the load path.
        EXPECT_EQ(DP::decode(*store.defaults.data("displayPreferences.v3"))->refreshIntervalSeconds, c.stored);
    }
}

// A hand-edited document: each number outside what its control offers loads as the nearest
// value the control has (a window position as none), is named in one log line, and the stored
// text stays as it was until the next save.
TEST(DisplayPreferencesStore, NumbersOutsideTheirControlsRangeAreBroughtIntoItOnLoad) {
    // Each row checks one control's bounds: CPU, GPU, memory and disk thresholds 0.5 to 1;
    // temperature 60 to 100; power 0 to 1000; fan RPM 2000 to 7000; hog CPU 0.05 to 1; hog
    // duration 60 to 1800; positions 0 to 32767 or else -1.
    struct Case {
        const char* key;
        const char* stored;  // the number as the file holds it
        double loaded;
        // The log writes numbers in a short form without a trailing ".0": 1.5 clamped to 1 appears
        // as "1.5 → 1" and 1e9 as 1000000000.
        const char* logged;  // the change as the log names it; nothing when in range
    } const cases[] = {
        {"refreshIntervalSeconds", "-1e300", 0.5, "refreshIntervalSeconds -1e+300 \u2192 0.5"},
        {"alertCPUThreshold", "-1e300", 0.5, "alertCPUThreshold -1e+300 \u2192 0.5"},
        {"alertCPUThreshold", "1.5", 1.0, "alertCPUThreshold 1.5 \u2192 1"},
        {"alertCPUThreshold", "0.5", 0.5, nullptr},
        {"alertGPUThreshold", "1e-300", 0.5, "alertGPUThreshold 1e-300 \u2192 0.5"},
        {"alertMemoryThreshold", "1", 1.0, nullptr},
        {"alertTempCelsius", "1e308", 100, "alertTempCelsius 1e+308 \u2192 100"},
        {"alertTempCelsius", "-273.15", 60, "alertTempCelsius -273.15 \u2192 60"},
        {"alertTempCelsius", "60", 60, nullptr},
        {"alertDiskThreshold", "0", 0.5, "alertDiskThreshold 0 \u2192 0.5"},
        {"alertPowerWatts", "-5", 0, "alertPowerWatts -5 \u2192 0"},
        {"alertPowerWatts", "1e9", 1000, "alertPowerWatts 1000000000 \u2192 1000"},
        {"alertFanRPM", "100", 2000, "alertFanRPM 100 \u2192 2000"},
        {"alertFanRPM", "2147483647", 7000, "alertFanRPM 2147483647 \u2192 7000"},
        {"alertFanRPM", "-2147483648", 2000, "alertFanRPM -2147483648 \u2192 2000"},
        {"alertFanRPM", "1e12", 7000, "alertFanRPM 2147483647 \u2192 7000"},
        {"alertFanRPM", "-99999999999999999999", 2000, "alertFanRPM -2147483648 \u2192 2000"},
        {"alertFanRPM", "7000", 7000, nullptr},
        {"alertANEThreshold", "2", 1, "alertANEThreshold 2 \u2192 1"},
        {"hogCPUThreshold", "0", 0.05, "hogCPUThreshold 0 \u2192 0.05"},
        {"hogCPUThreshold", "50", 1, "hogCPUThreshold 50 \u2192 1"},
        {"hogMinDurationSeconds", "-5", 60, "hogMinDurationSeconds -5 \u2192 60"},
        {"hogMinDurationSeconds", "86400", 1800, "hogMinDurationSeconds 86400 \u2192 1800"},
        {"hogMinDurationSeconds", "1800", 1800, nullptr},
        {"miniWidgetX", "-1e308", -1, "miniWidgetX -1e+308 \u2192 -1"},
        {"miniWidgetX", "1e308", -1, "miniWidgetX 1e+308 \u2192 -1"},
        {"miniWidgetX", "-30", -1, "miniWidgetX -30 \u2192 -1"},
        {"miniWidgetX", "32767", 32767, nullptr},
        {"miniWidgetY", "32768", -1, "miniWidgetY 32768 \u2192 -1"},
        {"miniWidgetY", "0", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " = " << c.stored);
        Store store;
        // Builds the text by hand so that numbers such as -1e300 appear exactly as written;
        // `alertCPUEnabled` is a second field that must survive the clamp.
        const std::string text = std::string(R"({"alertCPUEnabled": true, ")") + c.key + "\": " + c.stored + "}";
        store.defaults.set("displayPreferences.v3", text);
        const DP loaded = store.load();
        // Compares through `toJson` so an int field such as the fan RPM is compared as the JSON
        // number it would be saved as.
        EXPECT_EQ(loaded.toJson().at(c.key), json(c.loaded));
        EXPECT_TRUE(loaded.alertCPUEnabled) << "the rest of the document stays";
        // Loading corrects the value in memory only; the stored text stays as it was until
        // something calls `save`.
        EXPECT_EQ(store.defaults.data("displayPreferences.v3"), text) << "reading writes nothing";
        if (!c.logged) {
            EXPECT_TRUE(store.sink->records().empty());
            continue;
        }
        // Exactly one record per load, however many fields were brought into range.
        ASSERT_EQ(store.sink->records().size(), 1u);
        EXPECT_EQ(store.sink->records()[0].message,
                  std::string("Stored display preferences under displayPreferences.v3: out of range, brought into "
                              "it: ") +
                      c.logged);
    }

    // Several at once are named in one line, in the document's order.
    Store store;
    // Four out-of-range fields in one document, each with a different control, to check the order
    // and format of a combined log line.
    store.defaults.set("displayPreferences.v3",
                       R"({"alertCPUThreshold": -1e300, "alertTempCelsius": 1e308, "miniWidgetX": -1e308,)"
                       R"( "hogMinDurationSeconds": -5})");
    const DP loaded = store.load();
    EXPECT_EQ(loaded.alertCPUThreshold, 0.5);
    EXPECT_EQ(loaded.alertTempCelsius, 100);
    EXPECT_EQ(loaded.miniWidgetX, -1);
    EXPECT_EQ(loaded.hogMinDurationSeconds, 60);
    // Changes are joined with ", " after one shared prefix, in the order the keys appear in the
    // document.
    EXPECT_EQ(store.sink->count("Stored display preferences under displayPreferences.v3: out of range, brought into "
                                "it: alertCPUThreshold -1e+300 \u2192 0.5, alertTempCelsius 1e+308 \u2192 100, "
                                "miniWidgetX -1e+308 \u2192 -1, hogMinDurationSeconds -5 \u2192 60"),
              1u);
}

// The numbers no document can hold (1e400 reads as the largest double) but arithmetic can
// make: not a number has no nearest value and takes the field's default (the refresh interval
// its fastest pace, a position none); an infinity is the bound on its side.
TEST(DisplayPreferencesStore, NotANumberTakesTheDefaultAndInfinityTheBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Pointers to the double fields with a range; the fan RPM is an int, cannot hold NaN or
    // infinity, and is left out.
    const std::vector<double DP::*> numbers{
        &DP::alertCPUThreshold,     &DP::alertGPUThreshold,      &DP::alertMemoryThreshold, &DP::alertTempCelsius,
        &DP::alertDiskThreshold,    &DP::alertPowerWatts,        &DP::alertANEThreshold,    &DP::hogCPUThreshold,
        &DP::hogMinDurationSeconds, &DP::refreshIntervalSeconds, &DP::miniWidgetX,          &DP::miniWidgetY};
    DP notANumber = everythingChanged(), high = everythingChanged(), low = everythingChanged();
    // Sets NaN, +infinity and -infinity in every listed field of three copies of the changed
    // value.
    for (double DP::*f : numbers) notANumber.*f = nan, high.*f = inf, low.*f = -inf;
    // `bringIntoRange` corrects in place and returns one change per corrected field, so each list
    // must name all twelve fields.
    EXPECT_EQ(notANumber.bringIntoRange().size(), numbers.size());
    EXPECT_EQ(high.bringIntoRange().size(), numbers.size());
    EXPECT_EQ(low.bringIntoRange().size(), numbers.size());

    DP expected = everythingChanged();
    for (double DP::*f : numbers) expected.*f = DP::defaultValue().*f;
    // The one field where NaN does not take the default: the refresh interval goes to 0.5, its
    // fastest pace, as `clampedRefreshInterval` also does.
    expected.refreshIntervalSeconds = 0.5;
    EXPECT_EQ(notANumber, expected);
    // Positive infinity goes to the upper bound of each control. The window positions are not
    // reset here and keep the default, -1, from the NaN step, because an infinite position means
    // no position.
    expected.alertCPUThreshold = expected.alertGPUThreshold = expected.alertMemoryThreshold = 1.0;
    expected.alertTempCelsius = 100, expected.alertDiskThreshold = 1.0, expected.alertPowerWatts = 1000;
    expected.alertANEThreshold = 1.0, expected.hogCPUThreshold = 1.0, expected.hogMinDurationSeconds = 1800;
    expected.refreshIntervalSeconds = 2.0;
    EXPECT_EQ(high, expected);
    // Negative infinity goes to the lower bounds; the ANE threshold's lower bound is 0, unlike the
    // 0.5 of the other utilisation thresholds.
    expected.alertCPUThreshold = expected.alertGPUThreshold = expected.alertMemoryThreshold = 0.5;
    expected.alertTempCelsius = 60, expected.alertDiskThreshold = 0.5, expected.alertPowerWatts = 0;
    expected.alertANEThreshold = 0, expected.hogCPUThreshold = 0.05, expected.hogMinDurationSeconds = 60;
    expected.refreshIntervalSeconds = 0.5;
    EXPECT_EQ(low, expected);

    // What the settings page stores is in range already.
    DP inRange = everythingChanged();
    // A value already in range yields an empty change list and is left equal to its input.
    EXPECT_TRUE(inRange.bringIntoRange().empty());
    EXPECT_EQ(inRange, everythingChanged());
}

// A hand-edited settings file with numbers beyond a double (1e999, the only way to write an
// infinity in JSON) among valid values, both inside the preferences and beside them: every
// valid value stays (the chosen language among them, so no first-run picker), each such number
// is brought to its control's bound like any other number too large or too small, and the
// file is not taken for damaged.
TEST(DisplayPreferencesStore, ANumberBeyondADoubleIsBroughtToItsBoundAndCostsNoOtherValue) {
    // A temporary directory that holds the settings file for this test only; the directory listing
    // below relies on it holding nothing else.
    const vtl::testing::ScratchDir scratch("vtl-prefs");
    const std::filesystem::path& dir = scratch.path;
    const struct {
        const char* key;
        const char* written;
        json loaded;
    } overflowing[] = {
        {"refreshIntervalSeconds", "1e999", 2.0},
        {"alertCPUThreshold", "-1e999", 0.5},
        {"alertTempCelsius", "1E+999", 100},
        {"alertPowerWatts", "-123.4e997", 0},
        {"alertFanRPM", "1e999", 7000},
        {"alertFanEnabled", "true", true},
        {"miniWidgetX", "-1e999", -1},
        {"miniWidgetY", "1e999", -1},
        {"hogMinDurationSeconds", "1e400", 1800},
        {"hogCPUThreshold", "9e99999999999999999999", 1.0},
        {"alertANEThreshold", "-0.0001e99999", 0.0},
    };
    // Each overflowing key first gets a unique string placeholder, because the JSON writer cannot
    // produce literals such as 1e999.
    json document = everythingChanged().toJson();
    for (const auto& o : overflowing) document[o.key] = std::string("@") + o.key;
    std::string text = document.dump();
    for (const auto& o : overflowing) {
        const std::string placeholder = std::string("\"@") + o.key + "\"";
        // Swaps each quoted placeholder, quotes included, for the raw literal, giving a text no
        // serialiser would write. The `alertFanEnabled` row puts a plain `true` among the numbers.
        text.replace(text.find(placeholder), placeholder.size(), o.written);
    }
    // A plain parse of this text fails, so the values recovered below show the load path keeps the
    // document instead of discarding it for one overflowing number.
    ASSERT_TRUE(json::parse(text, nullptr, false).is_discarded()) << "the parser alone refuses it";
    // The file as the user left it: the preferences as one JSON text under their key, and
    // beside them another value written as an infinity too.
    const std::filesystem::path file = dir / "defaults.json";
    // The preferences are stored as a JSON string (the text escaped by `json(text).dump()`), next
    // to an unrelated overflowing number and a boolean at the file's top level.
    std::ofstream(file) << R"({"elsewhere": -1e999, "fanControl.consent": true, )"
                        << R"("displayPreferences.v3": )" << json(text).dump() << "}";

    Store store;
    DP loaded;
    {
        // Scoped so this store object is gone before a second store opens the same file at the end
        // of the test.
        JsonFileUserDefaults defaults(file, store.log, store.clock);
        EXPECT_FALSE(store.sink->contains("damaged"));
        // A top-level -1e999 reads as the most negative finite double, not as an error.
        EXPECT_EQ(defaults.number("elsewhere"), -std::numeric_limits<double>::max());
        EXPECT_EQ(defaults.boolean("fanControl.consent"), true);
        loaded = DP::load(defaults, store.logger, store.clock.wallNow());
        // No unreadable copy is set aside, because the document was read, not judged damaged.
        for (const auto& k : defaults.keys()) EXPECT_FALSE(k.starts_with("displayPreferences.v3.unreadable")) << k;
        // Writes the clamped value back, which is what the second store must later read.
        loaded.save(defaults);
    }
    const json expectedJson = [&] {
        json j = everythingChanged().toJson();
        // Each overflowing key takes its control's bound; every other field must stay as in
        // `everythingChanged()`.
        for (const auto& o : overflowing) j[o.key] = o.loaded;
        return j;
    }();
    EXPECT_EQ(loaded.toJson(), expectedJson);
    EXPECT_TRUE(loaded.hasCompletedFirstRunLanguage);
    EXPECT_EQ(loaded.languageCode, "de");
    // 1e999 reached the clamp as the largest finite double, so the log names that number and not
    // infinity.
    EXPECT_TRUE(
        store.sink->contains("out of range, brought into it: refreshIntervalSeconds 1.7976931348623157e+308 "
                             "\u2192 2, alertCPUThreshold -1.7976931348623157e+308 \u2192 0.5"));
    // Nothing was set aside, and the next start reads what was saved as it was loaded.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "defaults.json") << "no copy kept";
    JsonFileUserDefaults again(file, store.log, store.clock);
    // A fresh store on the saved file loads the same value, so the save wrote nothing the next
    // load would treat differently.
    EXPECT_EQ(DP::load(again, store.logger, store.clock.wallNow()), loaded);
}

// A document both damaged and holding a number beyond a double is damaged as before: the
// stored text is kept under a key of its own, byte for byte, and the older document serves.
TEST(DisplayPreferencesStore, ADamagedDocumentWithANumberBeyondADoubleIsStillKept) {
    // Truncated at `tru`, so the document is damaged for reasons beyond its overflowing number.
    const std::string damaged = R"({"refreshIntervalSeconds": 1e999, "showCPU": tru)";
    Store store;
    DP v2 = DP::defaultValue();
    v2.launchAtLogin = true;
    store.put("displayPreferences.v2", v2.toJson());
    store.defaults.set("displayPreferences.v3", damaged);
    // Loading falls back to the older `.v2` document.
    EXPECT_EQ(store.load(), v2);
    // The copy key is the current key plus `.unreadable.` and the clock's time as a compact UTC
    // stamp; the copy holds the stored text unchanged.
    EXPECT_EQ(store.defaults.value("displayPreferences.v3.unreadable.20270115T080000Z"), json(damaged));
}

TEST(DisplayPreferencesStore, OlderKeysAreTriedInOrderAndNeverWritten) {
    DP v2 = DP::defaultValue(), v1 = DP::defaultValue();
    // The two older versions differ only in `iconCPU`, so the loaded icon shows which key was
    // used; "cpu" means the defaults.
    v2.iconCPU = "square.grid.3x3.fill";
    v1.iconCPU = "waveform.path.ecg";
    const json badStrict = {{"menuBarLiveCPU", 1}};
    struct Case {
        const char* name;
        // `nullopt` leaves the key unset; otherwise the value is stored as `putRaw` describes.
        std::optional<json> v3, v2, v1;
        std::string expectedIcon;
    } const cases[] = {
        {"v3 with a strict field of the wrong type", badStrict, v2.toJson(), v1.toJson(), v2.iconCPU},
        {"v3 missing", std::nullopt, v2.toJson(), v1.toJson(), v2.iconCPU},
        {"v3 and v2 unusable", "not json at all", json::array(), v1.toJson(), v1.iconCPU},
        {"v3 missing, v2 not an object", std::nullopt, 42, v1.toJson(), v1.iconCPU},
        {"nothing usable", badStrict, badStrict, "{", "cpu"},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, "cpu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        auto putRaw = [&](const char* key, const std::optional<json>& v) {
            if (!v) return;
            // A string stands for bytes as they are, anything else for a document.
            store.defaults.set(key, v->is_string() ? v->get<std::string>() : v->dump());
        };
        putRaw("displayPreferences.v3", c.v3);
        putRaw("displayPreferences.v2", c.v2);
        putRaw("displayPreferences.v1", c.v1);
        std::map<std::string, json> before;
        // Snapshot of every stored value before loading, to prove loading rewrites none of them.
        for (const auto& k : store.defaults.keys()) before[k] = *store.defaults.value(k);

        DP loaded = store.load();
        EXPECT_EQ(loaded.iconCPU, c.expectedIcon);
        // When no key is usable the whole value must equal the defaults, not just the icon.
        if (c.expectedIcon == "cpu") {
            EXPECT_EQ(loaded, DP::defaultValue());
        }

        // New keys, such as an unreadable copy of a bad v3, may appear, but every key present
        // before keeps its value.
        for (const auto& [k, v] : before) EXPECT_EQ(store.defaults.value(k), v) << k;
        if (!c.v3) {
            // Loading from an older key does not migrate it by writing the current key.
            EXPECT_FALSE(store.defaults.value("displayPreferences.v3"));
        }
    }
}

TEST(DisplayPreferencesStore, UnreadableCurrentDocumentIsKeptAndReported) {
    // The key for the clock's time at the start of the test; the first load must use exactly this
    // stamp.
    const std::string copyKey = "displayPreferences.v3.unreadable.20270115T080000Z";
    struct Case {
        const char* name;
        json stored;  // as found under the current key
    } const cases[] = {
        {"corrupt text", "{\"showCPU\": tru"},
        {"strict field of the wrong type", json({{"iconCPU", 5}, {"launchAtLogin", true}}).dump()},
        {"not text at all", json({{"showCPU", false}})},
        {"nested deeper than any document we write", std::string(10'000, '[') + std::string(10'000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        store.defaults.set("displayPreferences.v3", c.stored);
        DP v2 = DP::defaultValue();
        v2.launchAtLogin = true;
        // `save` writes only the current key, so the older document is prepared by saving and then
        // moving the text.
        v2.save(store.defaults);  // lands on v3 first; move it to v2
        store.defaults.set("displayPreferences.v2", *store.defaults.value("displayPreferences.v3"));
        store.defaults.set("displayPreferences.v3", c.stored);

        // The damaged current document is skipped and the older one serves.
        EXPECT_EQ(store.load(), v2);
        EXPECT_EQ(store.defaults.value(copyKey), c.stored);
        auto records = store.sink->records();
        ASSERT_EQ(records.size(), 1u);
        // One error record per damaged document, in the category of the logger `load` was given,
        // naming the copy's key so the user can find the bytes.
        EXPECT_EQ(records[0].level, LogLevel::error);
        EXPECT_EQ(records[0].category, "MetricsCoordinator");
        EXPECT_NE(records[0].message.find(copyKey), std::string::npos);

        // Loading again keeps no second copy of the same bytes; the next save replaces the
        // current document but not the copy.
        store.clock.advance(std::chrono::hours(1));
        // The v3 document is still damaged at this load, so it meets the same bytes again and must
        // not copy them twice; the save then replaces v3 with the v2 value.
        store.load().save(store.defaults);
        EXPECT_EQ(store.defaults.value(copyKey), c.stored);
        // The current key now holds the saved v2 value, which loads directly.
        EXPECT_EQ(store.load(), v2);
        std::size_t copies = 0;
        for (const auto& k : store.defaults.keys()) copies += k.starts_with("displayPreferences.v3.unreadable");
        EXPECT_EQ(copies, 1u);
    }

    // An unreadable older document is only skipped: nothing will overwrite it.
    Store store;
    store.defaults.set("displayPreferences.v2", "garbage");
    // An unreadable older key falls through to the defaults, without a copy and without a log
    // record.
    EXPECT_EQ(store.load(), DP::defaultValue());
    for (const auto& k : store.defaults.keys()) EXPECT_FALSE(k.starts_with("displayPreferences.v3.unreadable")) << k;
    EXPECT_TRUE(store.sink->records().empty());
}

TEST(DisplayPreferencesStore, EveryUnreadableDocumentKeepsItsOwnCopyTheNewestFewStay) {
    Store store;
    // A copy under the bare prefix, without a stamp; it counts as one of the copies and is pruned
    // like them.
    store.defaults.set("displayPreferences.v3.unreadable", "from an older version");
    // Five damaged documents one minute apart plus one more in the same second, six new copies in
    // all. With the old one that makes seven, and only the newest three are kept.
    for (int i = 0; i < 5; ++i) {
        store.defaults.set("displayPreferences.v3", "damaged " + std::to_string(i));
        store.load();
        if (i == 1) {
            // A second damaged document within the same second gets a name of its own.
            store.defaults.set("displayPreferences.v3", "damaged again");
            store.load();
        }
        store.clock.advance(std::chrono::minutes(1));
    }
    std::vector<std::string> copies;
    for (const auto& k : store.defaults.keys())
        if (k.starts_with("displayPreferences.v3.unreadable")) copies.push_back(*store.defaults.data(k));
    EXPECT_EQ(copies, (std::vector<std::string>{"damaged 2", "damaged 3", "damaged 4"}));

    // A document too large to keep is reported, not copied.
    store.sink->clear();
    // One byte over the copy limit: the memory store has no file to put the copy beside, so it
    // only reports.
    store.defaults.set("displayPreferences.v3", std::string(DP::kMaxUnreadableCopyBytes + 1, 'x'));
    EXPECT_EQ(store.load(), DP::defaultValue());
    EXPECT_TRUE(store.sink->contains("too large"));
    copies.clear();
    for (const auto& k : store.defaults.keys()) copies.push_back(k);
    // No key was added for the oversized document: only v3 and the three kept copies remain.
    EXPECT_EQ(copies.size(), 4u);  // v3 and the three copies
}

// A damaged document too large to keep inside the settings file (100 000-deep JSON in the
// stored string) is kept in a file beside it, byte for byte, and survives the next save.
TEST(DisplayPreferencesStore, AnUnreadableDocumentTooLargeForTheFileIsKeptBesideIt) {
    const vtl::testing::ScratchDir scratch("vtl-prefs");
    const std::filesystem::path& dir = scratch.path;
    Store store;
    // About 200 000 brackets, far beyond the copy limit, inside an otherwise short document.
    const std::string damaged = R"({"showCPU": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    ASSERT_GT(damaged.size(), DP::kMaxUnreadableCopyBytes);
    {
        JsonFileUserDefaults file(dir / "defaults.json", store.log, store.clock);
        file.set("displayPreferences.v3", damaged);
        // With no older key the load falls back to the defaults.
        EXPECT_EQ(DP::load(file, store.logger, store.clock.wallNow()), DP::defaultValue());
        // Saving replaces the damaged current document, so only the side file still holds the
        // original bytes.
        DP::defaultValue().save(file);
    }
    // The side file is named after the settings file, the key, `.unreadable-` and the clock stamp,
    // with a hyphen before the stamp where the in-store copy key has a dot.
    const std::filesystem::path kept = dir / "defaults.json.displayPreferences.v3.unreadable-20270115T080000Z";
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_TRUE(store.sink->contains("kept them in defaults.json.displayPreferences.v3.unreadable-20270115T080000Z"));
    // With a file store the oversized copy is kept beside the settings file, so the too-large
    // report the memory store gives does not appear.
    EXPECT_FALSE(store.sink->contains("too large"));
}

TEST(DisplayPreferencesStore, TextsBeyondWhatTheInterfaceShowsFallBackAndAreNamedOnce) {
    const DP& d = DP::defaultValue();
    json document = everythingChanged().toJson();
    document["iconCPU"] = std::string(100'000, 'c');  // no symbol of the table
    document["iconANE"] = "thermometer.medium";       // another tile's symbol is fine
    document["iconFan"] = "fan.slash";                // in the glyph table, but not offered
    document["colorGPU"] = std::string(DP::kMaxColourTextLength + 1, 'f');
    // Kept as written: surrounding blanks and a leading hash are accepted in a colour text, with
    // only its length limited.
    document["colorCPU"] = " #00ff00 ";  // blanks and a hash are a colour text
    document["languageCode"] = std::string(DP::kMaxLanguageCodeLength + 1, 'x');
    // A tolerant number field of the wrong type, which decoding alone already replaces with its
    // default.
    document["alertCPUThreshold"] = "high";
    Store store;
    store.put("displayPreferences.v3", document);

    DP expected = everythingChanged();
    expected.iconCPU = d.iconCPU;
    expected.iconANE = "thermometer.medium";
    expected.iconFan = d.iconFan;
    expected.colorGPU = d.colorGPU;
    expected.colorCPU = " #00ff00 ";
    expected.languageCode = d.languageCode;
    expected.alertCPUThreshold = d.alertCPUThreshold;
    EXPECT_EQ(store.load(), expected);

    auto records = store.sink->records();
    // Text limits and type fallbacks share a single record.
    ASSERT_EQ(records.size(), 1u);
    // Fields are named in the stored form's field order, not in the order the test set them, and
    // the accepted fields iconANE and colorCPU are not named.
    EXPECT_EQ(records[0].message,
              "Stored display preferences under displayPreferences.v3: iconCPU, iconFan, colorGPU, "
              "alertCPUThreshold, languageCode could not be used; took the default");
}

TEST(DisplayPreferencesStore, SaveWritesOnlyTheCurrentKeyAndSurvivesOddValues) {
    Store store;
    // Older keys that must survive a save untouched, even though they hold no usable document.
    store.defaults.set("displayPreferences.v2", "old");
    store.defaults.set("displayPreferences.v1", "older");
    DP odd = everythingChanged();
    odd.colorCPU = std::string("\xff\xfe", 2);  // not UTF-8
    odd.alertPowerWatts = std::numeric_limits<double>::quiet_NaN();
    // Saving must not fail on these values: the bytes are not valid UTF-8, and NaN has no JSON
    // number form.
    odd.save(store.defaults);

    // `save` wrote only the current key; the older keys hold the same bytes as before.
    EXPECT_EQ(store.defaults.data("displayPreferences.v2"), "old");
    EXPECT_EQ(store.defaults.data("displayPreferences.v1"), "older");
    DP loaded = store.load();
    DP expected = everythingChanged();
    expected.colorCPU = "\xEF\xBF\xBD\xEF\xBF\xBD";  // each bad byte became U+FFFD
    expected.alertPowerWatts = 35.0;                 // written as null, read back as the default
    EXPECT_EQ(loaded, expected);
}
