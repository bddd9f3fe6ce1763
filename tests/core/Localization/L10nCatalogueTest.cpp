/*
 * Checks the shipped translation tables against the key list: the base and additions texts merged
 * for each language must cover exactly the keys its coverage class allows. The checks also cover
 * that each table holds a key once and that texts keep the English placeholders, carry no stray
 * spaces and keep the English typography. The static table from languages() drives the catalogue
 * tests, pairing each code with its catalogue accessor, its expected coverage and whether its
 * additions may overlap the base. The two missing-key predicates define the gaps of the "most" and
 * "shortList" languages. merged() applies the same overlay order a language shows, so the tests
 * check the displayed texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Services/Localization/L10n.h"
#include "Services/Localization/L10nCatalogue.h"

namespace vtl::L10n {
namespace {

using KeySet = std::set<std::string>;

// Keys that French, Spanish, Italian, Portuguese, Turkish, Russian and Korean do not hold.
bool missingInMostLanguages(const std::string& name) {
    // Exact names lacking in every "most" language; the prefix rules below add the rest of the
    // gap.
    static const KeySet exact = {"section_energy",           "settings_data",         "settings_exportCSV",
                                 "settings_exportCSVFooter", "settings_checkUpdates", "settings_autoUpdate"};
    // The disk and fan alerts are in every language; the other alerts only in English and German.
    const bool alertOfEveryLanguage = name.rfind("alert_disk_", 0) == 0 || name.rfind("alert_fan_", 0) == 0;
    // True for the six exact names, every fanControl_ key and every alert_ key except the disk and
    // fan ones, e.g. "alert_cpu_body" is missing but "alert_disk_…" keys are held.
    return exact.count(name) > 0 || name.rfind("fanControl_", 0) == 0 ||
           (name.rfind("alert_", 0) == 0 && !alertOfEveryLanguage);
}

// Keys that Dutch, Polish, Japanese and Chinese lack on top of those.
bool missingInShortLanguages(const std::string& name) {
    static const KeySet exact = {
        "settings_menuBarLive",        "settings_menuBarLiveFooter", "settings_cpuLive",        "settings_gpuLive",
        "settings_memoryLive",         "settings_cpuTempLive",       "settings_colors",         "settings_colorsFooter",
        "settings_memorySection",      "settings_autoRelief",        "settings_autoReliefBody", "settings_widgetBody",
        "settings_launchAtLoginError", "settings_aboutFooter"};
    // The short list is a superset of the "most" list, so a key missing from a "most" language is
    // also missing from a "shortList" one; the 14 extra names give 225 − 14 = 211.
    return missingInMostLanguages(name) || exact.count(name) > 0;
}

// full holds every key, most lacks the missingInMostLanguages keys, and shortList lacks the
// missingInShortLanguages keys.
enum class Coverage { full, most, shortList };

struct LanguageCase {
    const char* code;
    // Accessor returning the language's catalogue; each test calls it rather than caching the
    // reference.
    const LanguageCatalogue& (*catalogue)();
    Coverage coverage;
    // Must agree with whether the additions table is non-empty.
    bool hasAdditions;
    // Only the full and most languages that have additions set this flag.
    bool overridesAlertsFooter;  // its additions replace the base text of settings_alertsFooter
};

// Built once on first call; the order here is the order the tests report in via SCOPED_TRACE.
const std::vector<LanguageCase>& languages() {
    static const std::vector<LanguageCase> all = {
        {"de", catalogueDe, Coverage::full, true, true},       {"en", catalogueEn, Coverage::full, true, true},
        {"fr", catalogueFr, Coverage::most, true, true},       {"es", catalogueEs, Coverage::most, true, true},
        {"it", catalogueIt, Coverage::most, true, true},       {"pt", cataloguePt, Coverage::most, true, true},
        {"nl", catalogueNl, Coverage::shortList, true, false}, {"pl", cataloguePl, Coverage::shortList, true, false},
        {"ja", catalogueJa, Coverage::shortList, true, false}, {"zh", catalogueZh, Coverage::shortList, true, false},
        {"tr", catalogueTr, Coverage::most, false, false},     {"ru", catalogueRu, Coverage::most, false, false},
        {"ko", catalogueKo, Coverage::most, false, false},
    };
    return all;
}

// The texts a language shows: the base table overlaid by the additions.
std::map<Key, std::string> merged(const LanguageCatalogue& catalogue) {
    // std::map keeps one text per key, so a key found in both tables ends up once.
    std::map<Key, std::string> texts;
    for (const auto& e : catalogue.base) texts[e.key] = std::string(e.text);
    // Additions are written after the base, so for a key in both, e.g. settings_alertsFooter, the
    // additions text wins.
    for (const auto& e : catalogue.additions) texts[e.key] = std::string(e.text);
    return texts;
}

std::multiset<std::string> placeholders(const std::string& text) {
    // Matches brace placeholders such as {value} and printf-style ones such as %@, %d or the
    // positional %1$s; a multiset keeps counts, so a text with {value} twice differs from one with
    // it once.
    static const std::regex pattern(R"(\{[^{}]*\}|%(?:\d+\$)?[@dsifu])");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(L10nKeyTest, NamesRoundTripAndUnknownNamesYieldNothing) {
    // 262 keys in all; the coverage counts below are derived from this total.
    EXPECT_EQ(allKeys().size(), 262u);
    std::set<std::string_view> seen;
    for (auto key : allKeys()) {
        auto name = keyName(key);
        ASSERT_FALSE(name.empty());
        // A second key with the same name would fail the insert, so names are unique.
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_EQ(keyFromName(name), key) << name;
    }
    EXPECT_EQ(keyFromName("alert_cpu_body"), Key::alert_cpu_body);
    EXPECT_EQ(keyName(Key::settings_alertsFooter), "settings_alertsFooter");
    // Lookup by name is exact: a different case, a trailing space or an empty name gives nullopt.
    EXPECT_EQ(keyFromName("Alert_cpu_body"), std::nullopt);
    EXPECT_EQ(keyFromName("alert_cpu_body "), std::nullopt);
    EXPECT_EQ(keyFromName("no_such_key"), std::nullopt);
    EXPECT_EQ(keyFromName(""), std::nullopt);
}

TEST(L10nCatalogueTest, EveryLanguageHoldsExactlyItsCoverage) {
    for (const auto& lang : languages()) {
        SCOPED_TRACE(lang.code);
        const auto& catalogue = lang.catalogue();
        EXPECT_EQ(catalogue.code, lang.code);
        auto texts = merged(catalogue);
        KeySet expected;
        for (auto key : allKeys()) {
            std::string name(keyName(key));
            // Full languages lack nothing, so every key is expected.
            bool missing = lang.coverage == Coverage::most        ? missingInMostLanguages(name)
                           : lang.coverage == Coverage::shortList ? missingInShortLanguages(name)
                                                                  : false;
            if (!missing) expected.insert(name);
        }
        KeySet held;
        for (const auto& [key, text] : texts) held.insert(std::string(keyName(key)));
        // Comparing sets of names makes a failure print which names are extra or missing.
        EXPECT_EQ(held, expected);
        // 262 keys minus the 37 that "most" languages lack gives 225, and 14 fewer gives 211.
        EXPECT_EQ(held.size(), lang.coverage == Coverage::full ? 262u : lang.coverage == Coverage::most ? 225u : 211u);
    }
}

TEST(L10nCatalogueTest, TablesHoldEachKeyOnceAndOnlyTheFooterIsReplaced) {
    for (const auto& lang : languages()) {
        SCOPED_TRACE(lang.code);
        const auto& catalogue = lang.catalogue();
        // Duplicates are checked within each table on its own; a key in both tables is checked
        // separately by the overlap test below.
        for (auto table : {catalogue.base, catalogue.additions}) {
            std::set<Key> keys;
            for (const auto& e : table) EXPECT_TRUE(keys.insert(e.key).second) << keyName(e.key);
        }
        EXPECT_EQ(!catalogue.additions.empty(), lang.hasAdditions);
        std::set<Key> base;
        for (const auto& e : catalogue.base) base.insert(e.key);
        std::set<Key> overlap;
        for (const auto& e : catalogue.additions) {
            if (base.count(e.key)) overlap.insert(e.key);
        }
        std::set<Key> expected;
        if (lang.overridesAlertsFooter) expected.insert(Key::settings_alertsFooter);
        // The only key allowed in both tables is settings_alertsFooter, and only where
        // overridesAlertsFooter is set; every other language keeps its two tables disjoint.
        EXPECT_EQ(overlap, expected);
    }
}

TEST(L10nCatalogueTest, EveryTextKeepsTheEnglishPlaceholdersAndNoOthers) {
    // English is full coverage, so english.at finds every key; for the footer it holds the
    // additions text, which every base and additions footer is measured against.
    auto english = merged(catalogueEn());
    for (const auto& lang : languages()) {
        SCOPED_TRACE(lang.code);
        for (const auto& table : {lang.catalogue().base, lang.catalogue().additions}) {
            for (const auto& e : table) {
                std::string text(e.text);
                // Placeholders are compared as multisets against English, so a missing, extra,
                // renamed or duplicated one fails.
                EXPECT_EQ(placeholders(text), placeholders(english.at(e.key))) << keyName(e.key) << ": " << text;
            }
        }
    }
    // The callers fill these, so they must be there at all.
    EXPECT_EQ(placeholders(english.at(Key::memory_ofTotal)), std::multiset<std::string>{"%@"});
    // The initializer is parenthesised because its comma would otherwise split the macro
    // arguments.
    EXPECT_EQ(placeholders(english.at(Key::alert_cpu_body)), (std::multiset<std::string>{"{threshold}", "{value}"}));
    EXPECT_EQ(placeholders(english.at(Key::alert_memory_body)), std::multiset<std::string>{"{value}"});
}

TEST(L10nCatalogueTest, TextsAreTrimmedAndTranslated) {
    auto english = merged(catalogueEn());
    for (const auto& lang : languages()) {
        SCOPED_TRACE(lang.code);
        for (const auto& [key, text] : merged(lang.catalogue())) {
            ASSERT_FALSE(text.empty()) << keyName(key);
            // Neither end of a text may be a space.
            EXPECT_NE(text.front(), ' ') << keyName(key);
            EXPECT_NE(text.back(), ' ') << keyName(key);
            // English is its own reference, so only the spacing checks apply to it.
            if (std::string_view(lang.code) == "en") continue;
            // A sentence left in English is a forgotten translation; short labels such as
            // "CPU" or "Neural Engine" may stand as they are.
            const auto& original = english.at(key);
            // Two or more spaces means three or more words: "Neural Engine" has one space and may
            // stay unchanged, a sentence may not.
            if (std::count(original.begin(), original.end(), ' ') >= 2) {
                EXPECT_NE(text, original) << keyName(key);
            }
        }
    }
}

TEST(L10nCatalogueTest, EnglishTextsKeepTheirTypography) {
    auto english = merged(catalogueEn());
    const std::vector<std::pair<Key, std::string>> cases = {
        {Key::memory_collecting, "Collecting…"},
        {Key::memory_ofTotal, "of %@"},
        {Key::fanControl_verifying, "Testing …"},
        {Key::fanControl_consentToggle, "I understand the risk — allow control"},
        {Key::settings_menuBarTiles, "Menu bar — visible tiles"},
        {Key::settings_exportCSVFooter,
         "Saves the current session’s history (up to 1 hour) — CPU, GPU, memory, disk, power and Neural Engine — as a "
         "CSV file."},
        {Key::settings_autoReliefBody,
         "Under memory pressure ≠ Normal, Vantorel asks the memory allocator to release unused pages in **its own** "
         "process. Other processes are never touched."},
        {Key::settings_alertsDenied,
         "⚠️ No notification service answered, so Vantorel cannot show alerts. Make sure your desktop's notification "
         "service is running."},
        {Key::firstRun_changeHint, "You can change the language any time in Settings → Language."},
        {Key::alert_temp_body, "Hottest sensor at {value} °C (threshold: {threshold} °C)"},
        {Key::settings_alertsFooter,
         "Notifications only fire after a state persists for a while: CPU/GPU/temperature ~10 s, RAM/pressure ~30 s."},
        {Key::section_memory, "RAM"},
        {Key::last60s, "Last 60 s"},
    };
    // The exact characters matter here: ellipsis, em dash, typographic apostrophe, ≠, →, °C and
    // the non-breaking forms must all survive.
    for (const auto& [key, text] : cases) EXPECT_EQ(english.at(key), text) << keyName(key);

    // The base text of the footer is still there, replaced by the additions.
    auto base = std::find_if(catalogueEn().base.begin(), catalogueEn().base.end(),
                             [](const CatalogueEntry& e) { return e.key == Key::settings_alertsFooter; });
    ASSERT_NE(base, catalogueEn().base.end());
    EXPECT_EQ(base->text,
              "A notification fires once when the threshold is crossed, and again only after the value drops below "
              "and rises above it.");
}

TEST(L10nCatalogueTest, NoTextNamesMacOnlyComponents) {
    // "Mac" counts only as a whole word, so "Machine" passes while "Mac" alone fails; "Mach" fails
    // only when followed by a space or a comma.
    static const std::regex macOnly(
        R"((^|[^A-Za-z])Mac([^A-Za-z]|$)|macOS|IOAccelerator|PerformanceStatistics|libmalloc|IOKit|Mach[ ,])");
    for (const auto& lang : languages()) {
        SCOPED_TRACE(lang.code);
        for (const auto& table : {lang.catalogue().base, lang.catalogue().additions}) {
            for (const auto& e : table) {
                std::string text(e.text);
                EXPECT_FALSE(std::regex_search(text, macOnly)) << keyName(e.key) << ": " << text;
            }
        }
    }
}

}  // namespace
}  // namespace vtl::L10n
