#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Services/Localization/L10n.h"
#include "platform/observe/Published.h"

namespace vtl {

namespace L10n {
struct LanguageCatalogue;
}

// Chooses the interface language and turns catalogue keys into texts. Used from the main
// thread; views observe effective() to redraw when the language changes.
class Localization {
  public:
    // The codes in this order; auto_ is "auto" (automatic selection).
    enum class Language : std::uint8_t { auto_, de, en, fr, es, it, pt, nl, pl, ja, zh, tr, ru, ko };
    static constexpr std::size_t kLanguageCount = 14;

    // All fourteen, in declaration order.
    static const std::array<Language, kLanguageCount>& allLanguages();
    // The thirteen concrete languages, English first; the first-run picker offers these.
    static const std::array<Language, kLanguageCount - 1>& selectable();
    // "auto", "de", "en", ...
    static std::string_view rawValue(Language language);
    // Exact, case-sensitive: "EN" gives nothing.
    static std::optional<Language> languageFromRawValue(std::string_view code);
    // The language's name in itself ("Deutsch"); "Auto" for automatic.
    static std::string_view nativeName(Language language);
    // The name of `named` written in `in`; written in auto_ it is the English name.
    static std::string_view displayLabel(Language named, Language in);

    // The system's preferred languages, most preferred first, as BCP 47-like tags ("de-CH").
    using PreferredLanguagesSource = std::function<std::vector<std::string>()>;
    using EnvironmentLookup = std::function<const char*(const char*)>;

    // The user's languages from the environment: LANGUAGE (a colon list), then LC_ALL,
    // LC_MESSAGES and LANG, each normalised by normalizePosixLocale; empty entries skipped.
    static std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& getenv);
    // "de_CH.UTF-8@euro" -> "de-CH"; "C", "POSIX" (with or without a codeset) -> "en".
    static std::string normalizePosixLocale(std::string_view locale);

    // The one process-wide instance; it reads the real environment.
    static Localization& shared();

    // The texts to look up in, by language (slot auto_ unused; a null slot holds no texts).
    using Catalogues = std::array<const L10n::LanguageCatalogue*, kLanguageCount>;

    // Starts with the preference auto_ and the effective language from `systemPreferred`.
    // Looks texts up in the built-in catalogue, or in `catalogues` when given.
    explicit Localization(PreferredLanguagesSource systemPreferred);
    Localization(PreferredLanguagesSource systemPreferred, const Catalogues& catalogues);
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    const Published<Language>& preference() const { return preference_; }
    // Never auto_. Sent on every change of the preference, even when it stays the same.
    const Published<Language>& effective() const { return effective_; }

    // Does nothing when `language` is the current preference.
    void setPreference(Language language);
    // A stored language code; a code that names no language counts as English.
    void setPreference(std::string_view code);

    // The key's text in the effective language, else in English, else the key's name.
    std::string string(L10n::Key key) const;

  private:
    struct Tables;

    void recomputeEffective();
    const Tables& tables() const;

    PreferredLanguagesSource systemPreferred_;
    std::unique_ptr<const Tables> ownTables_;  // only with custom catalogues
    Published<Language> preference_{Language::auto_};
    Published<Language> effective_{Language::en};
};

// Stored as its code; decoding an unknown code throws nlohmann::json::exception.
void to_json(nlohmann::json& j, Localization::Language language);
void from_json(const nlohmann::json& j, Localization::Language& language);

}  // namespace vtl
