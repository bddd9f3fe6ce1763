/*
 * Maps the language enum to codes, native names and cross-language labels through fixed arrays
 * indexed by the enum's value, and turns keys into texts. Each language's catalogue is flattened
 * into a dense table with one optional text per key. The built-in catalogues get one shared set of
 * tables, built on first use, and an instance given its own catalogues keeps its own set.
 * recomputeEffective turns the preference into a concrete language and asks the system source only
 * for auto_. string() looks in the effective table, then in English, then falls back to the key's
 * name.
 */
#include "Services/Localization/Localization.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Services/Localization/L10nCatalogue.h"

namespace vtl {

namespace {

using Language = Localization::Language;

// Relies on the enum's values running 0 to 13 in declaration order, so every array below must list
// its entries in exactly that order.
constexpr std::size_t index(Language language) { return static_cast<std::size_t>(language); }

// Slot 0 is "auto", so languageFromRawValue can parse it back to auto_; all comparisons against
// these codes are exact and case-sensitive.
constexpr std::array<std::string_view, Localization::kLanguageCount> kCodes = {
    "auto", "de", "en", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh", "tr", "ru", "ko"};

// nativeName returns these as they stand, so slot 0 is the label for the automatic choice rather
// than a language's name.
constexpr std::array<std::string_view, Localization::kLanguageCount> kNativeNames = {
    "Auto",       "Deutsch", "English", "Français", "Español", "Italiano", "Português",
    "Nederlands", "Polski",  "日本語",  "中文",     "Türkçe",  "Русский",  "한국어"};

// Rows: the language named; columns: the language written in, both in declaration order
// (the auto_ column is never read: automatic shows the English names).
constexpr std::array<std::array<std::string_view, Localization::kLanguageCount>, Localization::kLanguageCount> kLabels =
    {{
        // named auto_
        {"", "Automatisch", "Automatic", "Automatique", "Automático", "Automatico", "Automático", "Automatisch",
         "Automatycznie", "自動", "自动", "Otomatik", "Автоматически", "자동"},
        // named de
        {"", "Deutsch", "German", "Allemand", "Alemán", "Tedesco", "Alemão", "Duits", "Niemiecki", "ドイツ語", "德语",
         "Almanca", "Немецкий", "독일어"},
        // named en
        {"", "Englisch", "English", "Anglais", "Inglés", "Inglese", "Inglês", "Engels", "Angielski", "英語", "英语",
         "İngilizce", "Английский", "영어"},
        // named fr
        {"", "Französisch", "French", "Français", "Francés", "Francese", "Francês", "Frans", "Francuski", "フランス語",
         "法语", "Fransızca", "Французский", "프랑스어"},
        // named es
        {"", "Spanisch", "Spanish", "Espagnol", "Español", "Spagnolo", "Espanhol", "Spaans", "Hiszpański", "スペイン語",
         "西班牙语", "İspanyolca", "Испанский", "스페인어"},
        // named it
        {"", "Italienisch", "Italian", "Italien", "Italiano", "Italiano", "Italiano", "Italiaans", "Włoski",
         "イタリア語", "意大利语", "İtalyanca", "Итальянский", "이탈리아어"},
        // named pt
        {"", "Portugiesisch", "Portuguese", "Portugais", "Portugués", "Portoghese", "Português", "Portugees",
         "Portugalski", "ポルトガル語", "葡萄牙语", "Portekizce", "Португальский", "포르투갈어"},
        // named nl
        {"", "Niederländisch", "Dutch", "Néerlandais", "Neerlandés", "Olandese", "Holandês", "Nederlands",
         "Niderlandzki", "オランダ語", "荷兰语", "Felemenkçe", "Нидерландский", "네덜란드어"},
        // named pl
        {"", "Polnisch", "Polish", "Polonais", "Polaco", "Polacco", "Polaco", "Pools", "Polski", "ポーランド語",
         "波兰语", "Lehçe", "Польский", "폴란드어"},
        // named ja
        {"", "Japanisch", "Japanese", "Japonais", "Japonés", "Giapponese", "Japonês", "Japans", "Japoński", "日本語",
         "日语", "Japonca", "Японский", "일본어"},
        // named zh
        {"", "Chinesisch", "Chinese", "Chinois", "Chino", "Cinese", "Chinês", "Chinees", "Chiński", "中国語", "中文",
         "Çince", "Китайский", "중국어"},
        // named tr
        {"", "Türkisch", "Turkish", "Turc", "Turco", "Turco", "Turco", "Turks", "Turecki", "トルコ語", "土耳其语",
         "Türkçe", "Турецкий", "터키어"},
        // named ru
        {"", "Russisch", "Russian", "Russe", "Ruso", "Russo", "Russo", "Russisch", "Rosyjski", "ロシア語", "俄语",
         "Rusça", "Русский", "러시아어"},
        // named ko
        {"", "Koreanisch", "Korean", "Coréen", "Coreano", "Coreano", "Coreano", "Koreaans", "Koreański", "韓国語",
         "韩语", "Korece", "Корейский", "한국어"},
    }};

// One slot per key: a dense enum makes the key its own perfect hash.
using Table = std::array<std::optional<std::string_view>, L10n::kKeyCount>;

// Base first, then additions, so an additions entry overwrites the base text for the same key:
// base "Save" and additions "Sichern" for one key leave "Sichern". A key in neither table stays
// nullopt, which string() reads as missing, and a null catalogue gives a table with every slot
// empty. The slots are views into the catalogue's strings, not copies of the characters.
Table buildTable(const L10n::LanguageCatalogue* catalogue) {
    Table table{};
    if (!catalogue) return table;
    for (const auto& entry : catalogue->base) table[static_cast<std::size_t>(entry.key)] = entry.text;
    for (const auto& entry : catalogue->additions) table[static_cast<std::size_t>(entry.key)] = entry.text;
    return table;
}

// Slot 0 is null, so the auto_ table built from it is empty; the other slots follow the enum's
// order.
const Localization::Catalogues& builtInCatalogues() {
    static const Localization::Catalogues catalogues = {nullptr,
                                                        &L10n::catalogueDe(),
                                                        &L10n::catalogueEn(),
                                                        &L10n::catalogueFr(),
                                                        &L10n::catalogueEs(),
                                                        &L10n::catalogueIt(),
                                                        &L10n::cataloguePt(),
                                                        &L10n::catalogueNl(),
                                                        &L10n::cataloguePl(),
                                                        &L10n::catalogueJa(),
                                                        &L10n::catalogueZh(),
                                                        &L10n::catalogueTr(),
                                                        &L10n::catalogueRu(),
                                                        &L10n::catalogueKo()};
    return catalogues;
}

// The effective language of a system language tag: its part before the first "-", compared
// exactly with the concrete codes; anything else is English.
Language languageOfSystemTag(std::string_view tag) {
    // Takes the first non-empty piece between dashes, so leading dashes are skipped: "de-CH" gives
    // "de", "-fr" gives "fr", and "" or "--" give nothing. The loop runs while pos is at most the
    // size, so the piece after a final dash is still read.
    std::string_view code;
    std::size_t pos = 0;
    while (pos <= tag.size()) {
        auto dash = tag.find('-', pos);
        auto piece = tag.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos);
        if (!piece.empty()) {
            code = piece;
            break;
        }
        if (dash == std::string_view::npos) break;
        pos = dash + 1;
    }
    if (code.empty()) return Language::en;
    // en and auto_ are not candidates: "en", "auto" and any unknown code all reach the final
    // English return. Matching is case-sensitive, so "DE-de" gives English.
    static constexpr std::array<Language, 12> kCandidates = {Language::de, Language::fr, Language::es, Language::it,
                                                             Language::pt, Language::nl, Language::pl, Language::ja,
                                                             Language::zh, Language::tr, Language::ru, Language::ko};
    for (auto candidate : kCandidates) {
        if (kCodes[index(candidate)] == code) return candidate;
    }
    return Language::en;
}

}  // namespace

// One table per language in enum order, each built by buildTable from the matching catalogue slot.
struct Localization::Tables {
    std::array<Table, kLanguageCount> byLanguage{};  // slot auto_ stays empty

    explicit Tables(const Catalogues& catalogues) {
        for (std::size_t i = 0; i < kLanguageCount; ++i) byLanguage[i] = buildTable(catalogues[i]);
    }
};

// An instance built with its own catalogues uses its own tables; every other instance shares the
// built-in ones.
const Localization::Tables& Localization::tables() const {
    if (ownTables_) return *ownTables_;
    // Built once, on the first lookup; a function-local static is initialised exactly once
    // even when two threads arrive together.
    static const Tables builtIn(builtInCatalogues());
    return builtIn;
}

const std::array<Language, Localization::kLanguageCount>& Localization::allLanguages() {
    static constexpr std::array<Language, kLanguageCount> all = {
        Language::auto_, Language::de, Language::en, Language::fr, Language::es, Language::it, Language::pt,
        Language::nl,    Language::pl, Language::ja, Language::zh, Language::tr, Language::ru, Language::ko};
    return all;
}

// English first, then the rest in declaration order; auto_ is left out, which is why the size is
// one less than the count.
const std::array<Language, Localization::kLanguageCount - 1>& Localization::selectable() {
    static constexpr std::array<Language, kLanguageCount - 1> concrete = {
        Language::en, Language::de, Language::fr, Language::es, Language::it, Language::pt, Language::nl,
        Language::pl, Language::ja, Language::zh, Language::tr, Language::ru, Language::ko};
    return concrete;
}

std::string_view Localization::rawValue(Language language) { return kCodes[index(language)]; }

// Linear search over all fourteen codes, so "auto" gives auto_ and anything not spelled exactly as
// in kCodes gives nullopt.
std::optional<Language> Localization::languageFromRawValue(std::string_view code) {
    for (auto language : allLanguages()) {
        if (kCodes[index(language)] == code) return language;
    }
    return std::nullopt;
}

std::string_view Localization::nativeName(Language language) { return kNativeNames[index(language)]; }

// Row is the language named and column the language written in: displayLabel(de, fr) gives
// "Allemand". A column of auto_ is read as English.
std::string_view Localization::displayLabel(Language named, Language in) {
    if (in == Language::auto_) in = Language::en;
    return kLabels[index(named)][index(in)];
}

// Only the part before the first '.' or '@' is kept, so "C.UTF-8" is matched as "C" and gives
// "en". Case is kept and only underscores change: "pt_BR" gives "pt-BR". An empty locale gives an
// empty tag, which preferredLanguagesFromEnvironment drops.
std::string Localization::normalizePosixLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    auto end = locale.find_first_of(".@");
    std::string_view base = locale.substr(0, end);
    if (base == "C" || base == "POSIX") return "en";
    std::string tag(base);
    for (auto& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

std::vector<std::string> Localization::preferredLanguagesFromEnvironment(const EnvironmentLookup& getenv) {
    std::vector<std::string> result;
    // Drops empty entries and any entry that normalises to nothing, such as ".UTF-8". Duplicates
    // are kept, so the same tag can appear twice.
    auto add = [&result](std::string_view entry) {
        if (entry.empty()) return;
        auto tag = normalizePosixLocale(entry);
        if (!tag.empty()) result.push_back(std::move(tag));
    };
    // "de:fr::en" adds de, fr and en, skipping the empty piece. Because LANGUAGE is read first,
    // its first entry leads the list and decides an automatic choice.
    if (const char* list = getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (true) {
            auto colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = getenv(name)) add(value);
    }
    return result;
}

// The source calls std::getenv on every call, so each recomputation under auto_ reads the
// environment again.
Localization& Localization::shared() {
    static Localization instance([] {
        return preferredLanguagesFromEnvironment([](const char* name) -> const char* { return std::getenv(name); });
    });
    return instance;
}

// Computes the effective language now, so effective_ shows the system's choice from the start
// instead of its initial English.
Localization::Localization(PreferredLanguagesSource systemPreferred) : systemPreferred_(std::move(systemPreferred)) {
    recomputeEffective();
}

// The tables are built once here from the given catalogues and belong to this instance alone.
Localization::Localization(PreferredLanguagesSource systemPreferred, const Catalogues& catalogues)
    : systemPreferred_(std::move(systemPreferred)), ownTables_(std::make_unique<const Tables>(catalogues)) {
    recomputeEffective();
}

Localization::~Localization() = default;

void Localization::setPreference(Language language) {
    // An unchanged preference returns before anything is sent, so observers of effective_ hear
    // nothing.
    if (language == preference_.value()) return;
    preference_.set(language);
    recomputeEffective();
}

void Localization::setPreference(std::string_view code) {
    // "auto" parses to auto_ and so restores automatic selection; only a code that parses to
    // nothing becomes English.
    setPreference(languageFromRawValue(code).value_or(Language::en));
}

// Only the first system tag counts: ["fr-CA", "de"] gives fr, but ["sv", "de"] gives English
// rather than German. A missing source or an empty list also gives English.
void Localization::recomputeEffective() {
    Language next = preference_.value();
    if (next == Language::auto_) {
        std::vector<std::string> preferred;
        if (systemPreferred_) preferred = systemPreferred_();
        next = preferred.empty() ? Language::en : languageOfSystemTag(preferred.front());
    }
    // Assigned even when unchanged, so observers hear of every recomputation.
    effective_.send(next);
}

std::string Localization::string(L10n::Key key) const {
    const auto& all = tables().byLanguage;
    auto slot = static_cast<std::size_t>(key);
    // A key whose value lies outside the table gets its name back instead of an out-of-range read.
    if (slot >= L10n::kKeyCount) return std::string(L10n::keyName(key));
    // effective is never auto_; its empty slot would fall through to English anyway.
    if (const auto& text = all[index(effective_.value())][slot]) return std::string(*text);
    if (const auto& text = all[index(Language::en)][slot]) return std::string(*text);
    return std::string(L10n::keyName(key));
}

// Writes the code, so auto_ is stored as "auto".
void to_json(nlohmann::json& j, Localization::Language language) { j = std::string(Localization::rawValue(language)); }

// A JSON value that is not a string fails inside nlohmann's get; a string that names no language
// throws other_error 501. "auto" is accepted.
void from_json(const nlohmann::json& j, Localization::Language& language) {
    auto parsed = Localization::languageFromRawValue(j.get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown language code", &j);
    language = *parsed;
}

}  // namespace vtl
