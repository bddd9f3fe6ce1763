#pragma once
#include <span>
#include <string_view>

#include "Services/Localization/L10n.h"

namespace vtl::L10n {

struct CatalogueEntry {
    Key key;
    std::string_view text;
};

// The texts of one language: a base table and, for most languages, an additions table whose
// texts win over the base table's for the same key. A key stands at most once per table.
struct LanguageCatalogue {
    std::string_view code;
    std::span<const CatalogueEntry> base;
    std::span<const CatalogueEntry> additions;
};

// One table per language, each in its own source file. Only Localization reads them (and the
// tests that check their coverage).
const LanguageCatalogue& catalogueDe();
const LanguageCatalogue& catalogueEn();
const LanguageCatalogue& catalogueFr();
const LanguageCatalogue& catalogueEs();
const LanguageCatalogue& catalogueIt();
const LanguageCatalogue& cataloguePt();
const LanguageCatalogue& catalogueNl();
const LanguageCatalogue& cataloguePl();
const LanguageCatalogue& catalogueJa();
const LanguageCatalogue& catalogueZh();
const LanguageCatalogue& catalogueTr();
const LanguageCatalogue& catalogueRu();
const LanguageCatalogue& catalogueKo();

}  // namespace vtl::L10n
