/*
 * Tests language choice and text lookup: the codes, native names and labels of each language, its
 * JSON form, and how an automatic preference resolves against the system's preferred languages. It
 * also covers when those languages are read, how lookup falls back from the chosen language to
 * English to the key name, and how POSIX locale variables become language tags. FakeSystem
 * supplies the system list and counts each read, so tests can show that the system is consulted at
 * construction and when the preference becomes automatic, and at no other time. preference() and
 * effective() are observable values read with value() and watched with subscribe().
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Services/Localization/L10nCatalogue.h"
#include "Services/Localization/Localization.h"

namespace vtl {
namespace {

using Language = Localization::Language;
using L10n::Key;

// A system whose preferred languages the test sets, and which counts how often it is asked.
struct FakeSystem {
    std::vector<std::string> languages;
    // Counts calls to the source, letting tests prove when the system list is read.
    int reads = 0;

    Localization::PreferredLanguagesSource source() {
        // Captures this, so the FakeSystem must outlive the Localization holding the source;
        // changing languages later changes what the next read returns.
        return [this] {
            ++reads;
            return languages;
        };
    }
};

TEST(LocalizationLanguageTest, CodesParseExactly) {
    std::vector<std::string> codes;
    for (auto language : Localization::allLanguages()) {
        auto code = std::string(Localization::rawValue(language));
        codes.push_back(code);
        EXPECT_EQ(Localization::languageFromRawValue(code), language) << code;
    }
    // allLanguages lists auto first; selectable below omits auto and puts en first.
    EXPECT_EQ(codes, (std::vector<std::string>{"auto", "de", "en", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh", "tr",
                                               "ru", "ko"}));
    EXPECT_EQ(Localization::languageFromRawValue("auto"), Language::auto_);
    // Parsing is exact: no case folding, no stripping of a region, and an empty code is rejected.
    EXPECT_EQ(Localization::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(Localization::languageFromRawValue("de-CH"), std::nullopt);
    EXPECT_EQ(Localization::languageFromRawValue(""), std::nullopt);

    std::vector<std::string> selectable;
    for (auto language : Localization::selectable()) selectable.emplace_back(Localization::rawValue(language));
    EXPECT_EQ(selectable,
              (std::vector<std::string>{"en", "de", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh", "tr", "ru", "ko"}));
}

TEST(LocalizationLanguageTest, NamesAndLabels) {
    EXPECT_EQ(Localization::nativeName(Language::auto_), "Auto");
    EXPECT_EQ(Localization::nativeName(Language::ja), "日本語");
    EXPECT_EQ(Localization::nativeName(Language::fr), "Français");
    // displayLabel(named, in) names the language `named` in the language `in`; with auto as `in`
    // it matches English, as the loop below checks.
    EXPECT_EQ(Localization::displayLabel(Language::ja, Language::auto_), "Japanese");
    EXPECT_EQ(Localization::displayLabel(Language::ja, Language::ja), "日本語");
    EXPECT_EQ(Localization::displayLabel(Language::auto_, Language::en), "Automatic");
    EXPECT_EQ(Localization::displayLabel(Language::nl, Language::pl), "Niderlandzki");
    EXPECT_EQ(Localization::displayLabel(Language::zh, Language::zh), "中文");
    EXPECT_EQ(Localization::displayLabel(Language::tr, Language::de), "Türkisch");
    for (auto named : Localization::allLanguages()) {
        for (auto in : Localization::allLanguages()) {
            EXPECT_FALSE(Localization::displayLabel(named, in).empty());
        }
        // auto as the display language always gives the English label.
        EXPECT_EQ(Localization::displayLabel(named, Language::auto_), Localization::displayLabel(named, Language::en));
        // A concrete language written in itself is its native name.
        if (named != Language::auto_) {
            EXPECT_EQ(Localization::displayLabel(named, named), Localization::nativeName(named));
        }
    }
}

TEST(LocalizationLanguageTest, StoredAsItsCode) {
    // Serialised as its code string; a wrong-case code or a non-string JSON value throws on
    // reading.
    nlohmann::json j = Language::ko;
    EXPECT_EQ(j, "ko");
    EXPECT_EQ(nlohmann::json("auto").get<Language>(), Language::auto_);
    EXPECT_THROW((void)nlohmann::json("EN").get<Language>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json(3).get<Language>(), nlohmann::json::exception);
}

TEST(LocalizationTest, AutomaticFollowsTheFirstSystemLanguage) {
    struct Case {
        std::vector<std::string> system;
        Language effective;
    };
    // Only the first system entry is used and its primary subtag must match a code exactly. "ES"
    // and "nb" fall back to English, "xx" is not skipped for "de", and "auto" is no language.
    // "-fr-" gives fr while "---" gives en, so leading empty subtags are passed over.
    const std::vector<Case> cases = {
        {{"de-CH"}, Language::de},
        {{"en-GB"}, Language::en},
        {{"nb-NO"}, Language::en},
        {{"ES"}, Language::en},
        {{"zh-Hans-CN"}, Language::zh},
        {{"pt-BR"}, Language::pt},
        {{"ko"}, Language::ko},
        {{}, Language::en},
        {{""}, Language::en},
        {{"---"}, Language::en},
        {{"-fr-"}, Language::fr},
        {{"xx", "de"}, Language::en},
        {{"ja-JP", "de-DE"}, Language::ja},
        {{"auto"}, Language::en},
    };
    for (const auto& c : cases) {
        FakeSystem system{c.system};
        Localization l10n(system.source());
        // A new instance starts with the automatic preference.
        EXPECT_EQ(l10n.preference().value(), Language::auto_);
        EXPECT_EQ(l10n.effective().value(), c.effective) << (c.system.empty() ? "(none)" : c.system.front());
    }
}

TEST(LocalizationTest, SettingTheSamePreferenceAgainNotifiesNobody) {
    FakeSystem system{{"de-DE"}};
    Localization l10n(system.source());
    std::vector<Language> preferences, effectives;
    auto a = l10n.preference().subscribe([&](Language l) { preferences.push_back(l); });
    auto b = l10n.effective().subscribe([&](Language l) { effectives.push_back(l); });

    l10n.setPreference(Language::fr);
    EXPECT_EQ(preferences, std::vector<Language>{Language::fr});
    EXPECT_EQ(effectives, std::vector<Language>{Language::fr});
    int readsBefore = system.reads;

    // Setting the current preference again fires neither observable and does not read the system.
    l10n.setPreference(Language::fr);
    EXPECT_EQ(preferences.size(), 1u);
    EXPECT_EQ(effectives.size(), 1u);
    EXPECT_EQ(system.reads, readsBefore);
}

TEST(LocalizationTest, EffectiveIsAnnouncedEvenWhenItStaysTheSame) {
    FakeSystem system{{"en-US"}};
    Localization l10n(system.source());
    ASSERT_EQ(l10n.effective().value(), Language::en);
    int announcements = 0;
    auto sub = l10n.effective().subscribe([&](Language) { ++announcements; });
    // The preference changes from auto to en while the effective language stays en, and effective
    // is still announced once.
    l10n.setPreference(Language::en);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(l10n.effective().value(), Language::en);
}

TEST(LocalizationTest, SystemLanguageIsReadOnlyWhenThePreferenceChanges) {
    FakeSystem system{{"de-AT"}};
    Localization l10n(system.source());
    EXPECT_EQ(l10n.effective().value(), Language::de);

    system.languages = {"it-IT"};
    (void)l10n.string(Key::section_settings);
    EXPECT_EQ(l10n.effective().value(), Language::de);

    l10n.setPreference(Language::ru);
    EXPECT_EQ(l10n.effective().value(), Language::ru);
    // Returning to auto reads the system again and now picks up Italian.
    l10n.setPreference(Language::auto_);
    EXPECT_EQ(l10n.effective().value(), Language::it);
    // A concrete preference is used as it is; the system is not consulted for it.
    int reads = system.reads;
    l10n.setPreference(Language::ja);
    EXPECT_EQ(system.reads, reads);
}

TEST(LocalizationTest, StoredCodesSetThePreference) {
    FakeSystem system{{"ko-KR"}};
    Localization l10n(system.source());
    // The string overload parses a stored code; an unknown code sets English rather than leaving
    // the preference unchanged.
    l10n.setPreference(std::string_view("pl"));
    EXPECT_EQ(l10n.preference().value(), Language::pl);
    l10n.setPreference(std::string_view("klingon"));
    EXPECT_EQ(l10n.preference().value(), Language::en);
    l10n.setPreference(std::string_view("auto"));
    EXPECT_EQ(l10n.preference().value(), Language::auto_);
    // Switching to auto by code resolves against the system list, here "ko-KR".
    EXPECT_EQ(l10n.effective().value(), Language::ko);
}

TEST(LocalizationTest, LookupFallsBackToEnglishKeyByKey) {
    FakeSystem system{{"en"}};
    Localization l10n(system.source());
    struct Case {
        Language language;
        Key key;
        std::string text;
    };
    // French lacks fanControl_ and Turkish lacks alert_temp_, so both show English. Dutch lacks
    // settings_colors and falls back to it, while its own settings_fanLive text is used.
    const std::vector<Case> cases = {
        {Language::fr, Key::section_settings, "Réglages"},
        {Language::fr, Key::fanControl_title, "Fan control"},
        {Language::tr, Key::alert_temp_title, "Temperature high"},
        {Language::nl, Key::settings_colors, "Colors (override default)"},
        {Language::nl, Key::settings_fanLive, "Ventilator als live-label"},
        {Language::de, Key::alert_cpu_body, "CPU bei {value}% (Schwelle: {threshold}%)"},
        {Language::ja, Key::section_overview, "概要"},
        {Language::en, Key::settings_alertsFooter,
         "Notifications only fire after a state persists for a while: CPU/GPU/temperature ~10 s, RAM/pressure ~30 s."},
        {Language::en, Key::battery_unavailable, "This computer has no battery."},
    };
    for (const auto& c : cases) {
        l10n.setPreference(c.language);
        EXPECT_EQ(l10n.string(c.key), c.text) << Localization::rawValue(c.language) << " " << L10n::keyName(c.key);
    }
    // Languages without the newer footer show their own text of the older one, not English.
    l10n.setPreference(Language::en);
    auto english = l10n.string(Key::settings_alertsFooter);
    // These languages have no additions that replace the footer, so they show their own base
    // footer rather than English's newer text.
    for (auto language : {Language::nl, Language::tr, Language::ko}) {
        l10n.setPreference(language);
        EXPECT_NE(l10n.string(Key::settings_alertsFooter), english);
    }
}

TEST(LocalizationTest, LookupWithOwnCataloguesEndsAtTheKeyName) {
    using L10n::CatalogueEntry;
    // English's additions override its base text for section_disk, as in the shipped tables.
    static constexpr CatalogueEntry enBase[] = {{Key::section_cpu, "CPU"}, {Key::section_disk, "Disk (old)"}};
    static constexpr CatalogueEntry enAdditions[] = {{Key::section_disk, "Disk"}};
    static constexpr CatalogueEntry deBase[] = {{Key::section_cpu, "Prozessor"}};
    static constexpr L10n::LanguageCatalogue en{"en", enBase, enAdditions};
    static constexpr L10n::LanguageCatalogue de{"de", deBase, {}};
    // Catalogues is indexed by the language's enum value; entries left null, such as French here,
    // mean that language has no table.
    Localization::Catalogues catalogues{};
    catalogues[static_cast<std::size_t>(Language::en)] = &en;
    catalogues[static_cast<std::size_t>(Language::de)] = &de;

    FakeSystem system{{"de-DE"}};
    Localization l10n(system.source(), catalogues);
    // German has this key itself.
    EXPECT_EQ(l10n.string(Key::section_cpu), "Prozessor");
    // German lacks it, so English is used, and English's additions text wins over its base.
    EXPECT_EQ(l10n.string(Key::section_disk), "Disk");
    // Neither table has the key, so lookup ends at the key's name.
    EXPECT_EQ(l10n.string(Key::settings_alertsFooter), "settings_alertsFooter");
    l10n.setPreference(Language::fr);  // no table at all
    // With no French table every key comes from English or, failing that, its name.
    EXPECT_EQ(l10n.string(Key::section_cpu), "CPU");
    EXPECT_EQ(l10n.string(Key::alert_cpu_body), "alert_cpu_body");
}

TEST(LocalizationTest, PosixLocalesBecomeLanguageTags) {
    // The codeset after '.' and the modifier after '@' are dropped, '_' becomes '-', and the C and
    // POSIX locales, with or without a codeset, map to en.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"de_CH.UTF-8@euro", "de-CH"},
        {"de_CH", "de-CH"},
        {"pt_BR.utf8", "pt-BR"},
        {"fr", "fr"},
        {"sr@latin", "sr"},
        {"C", "en"},
        {"POSIX", "en"},
        {"C.UTF-8", "en"},
        {"en_US.ISO-8859-1", "en-US"},
        {"zh_CN.GB18030", "zh-CN"},
    };
    for (const auto& [posix, tag] : cases) EXPECT_EQ(Localization::normalizePosixLocale(posix), tag) << posix;
}

TEST(LocalizationTest, EnvironmentGivesLanguagesInPrecedenceOrder) {
    // LANGUAGE is a colon list whose empty entries are skipped. Each later variable adds one tag,
    // so C.UTF-8 from LC_MESSAGES adds "en" before LANG's "ja-JP". LC_CTYPE is not consulted.
    std::map<std::string, std::string> env = {
        {"LANGUAGE", "de_CH::fr:"}, {"LC_MESSAGES", "C.UTF-8"}, {"LANG", "ja_JP.UTF-8"}, {"LC_CTYPE", "ko_KR"}};
    auto lookup = [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(Localization::preferredLanguagesFromEnvironment(lookup),
              (std::vector<std::string>{"de-CH", "fr", "en", "ja-JP"}));

    // An empty LANGUAGE adds nothing; LC_ALL comes before LANG.
    env = {{"LC_ALL", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ""}};
    EXPECT_EQ(Localization::preferredLanguagesFromEnvironment(lookup), (std::vector<std::string>{"es-ES", "de-DE"}));

    env = {};
    EXPECT_TRUE(Localization::preferredLanguagesFromEnvironment(lookup).empty());

    // Wired into the lookup: a Swiss German environment shows German texts.
    env = {{"LANG", "de_CH.UTF-8@euro"}};
    // The lambda reads env by reference, so the variables are taken from the map as it is now.
    Localization l10n([&] { return Localization::preferredLanguagesFromEnvironment(lookup); });
    EXPECT_EQ(l10n.effective().value(), Language::de);
    EXPECT_EQ(l10n.string(Key::section_settings), "Einstellungen");
}

TEST(LocalizationTest, SharedIsOneInstanceThatNeverUsesAutoForLookups) {
    auto& a = Localization::shared();
    auto& b = Localization::shared();
    EXPECT_EQ(&a, &b);
    // The shared instance resolves auto to a concrete language, so lookups never use auto.
    EXPECT_NE(a.effective().value(), Language::auto_);
    EXPECT_FALSE(a.string(Key::section_overview).empty());
}

}  // namespace
}  // namespace vtl
