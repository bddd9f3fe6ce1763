/*
 * Builds the CPU page and redraws it from the coordinator's latest CPU sample, the core layout and
 * the preferences. The constructor stacks a hero card with the total usage and its bar, one card
 * per P and E cluster, a note for an unknown core layout, and a charts card, then calls refresh().
 * refresh() writes the texts, then hides what has no data: cluster cards without cores, the note
 * once the layout is known, and the charts card when no chart is enabled. updateCluster fills one
 * cluster card, and the charts are fed through ChartFeed entries passed to feedCharts.
 */
#include "Views/Popover/CPU/CPUSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/Localization/Localization.h"
#include "Views/Popover/CPU/PerCoreBarsView.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/SymbolImage.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLHeroNumber.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

using format::kDash;
using Style = VTLTheme::TextStyle;
using namespace page;

}  // namespace

// ---- Page ----

CPUSection::CPUSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // Widgets added to col stack in the order they are added.
    QVBoxLayout* col = &cards();

    // Hero card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        hero_ = new VTLHeroNumber(QString::fromUtf8(kDash), VTLTheme::Metric::cpu());
        hero_->setObjectName(QStringLiteral("cpuHero"));
        totalLabel_ = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::secondaryText(), "cpuTotalLabel");
        coreCount_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::tertiaryText(), "cpuCoreCount");
        // The texts beside the hero number share its baseline.
        const int belowHeroBaseline = hero_->sizeHint().height() - QFontMetrics(hero_->font()).ascent();
        for (QLabel* label : {totalLabel_, coreCount_})
            label->setContentsMargins(0, 0, 0, std::max(0, belowHeroBaseline - QFontMetrics(label->font()).descent()));
        row->addWidget(hero_, 0, Qt::AlignBottom);
        row->addWidget(totalLabel_, 0, Qt::AlignBottom);
        row->addStretch(1);
        row->addWidget(coreCount_, 0, Qt::AlignBottom);
        l->addLayout(row);
        // The total bar starts at 0 and draws on the shared frames_ as the per-core bars do.
        totalBar_ = new UsageBar(frames_, 0, VTLTheme::Metric::cpu());
        totalBar_->setObjectName(QStringLiteral("cpuTotalBar"));
        totalBar_->setFixedHeight(6);
        l->addWidget(totalBar_);
        auto* card = new VTLCardStyle(content, true);
        card->setObjectName(QStringLiteral("cpuHeroCard"));
        col->addWidget(card);
    }

    // Both cluster cards are always built and added; refresh() hides the one without cores.
    pCard_ = makeClusterCard("cpuPCard", "p.circle.fill", "p.circle", "P", VTLTheme::Metric::pCore());
    eCard_ = makeClusterCard("cpuECard", "e.circle.fill", "e.circle", "E", VTLTheme::Metric::eCore());
    col->addWidget(pCard_.card);
    col->addWidget(eCard_.card);

    // Note for a machine whose core layout could not be read.
    {
        auto* note = makeLabel(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), "cpuNoLayoutNote");
        // The note's text is fixed, not localized, and wraps to the card's width.
        note->setText(QString::fromUtf8(kNoLayoutNote));
        note->setWordWrap(true);
        noteCard_ = new VTLCardStyle(note, false);
        noteCard_->setObjectName(QStringLiteral("cpuNoteCard"));
        col->addWidget(noteCard_);
    }

    // Charts card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(12, &l);
        chartsTitle_ = makeSectionHeader("cpuChartsTitle");
        l->addWidget(chartsTitle_);
        // The picker reads and writes the history range in the preferences.
        picker_ = new HistoryRangePicker(HistoryRangePicker::bindingTo(coordinator_.preferences));
        l->addWidget(picker_);
        const auto& prefs = coordinator_.preferences.value();
        // Each chart plots fractions from 0 to 1, labels them as percents, and takes its starting
        // style and range from the preferences as they are at construction.
        auto chart = [&](std::string title, const char* symbol, const QColor& tint, const char* name) {
            auto* c = new MetricChartView(
                std::move(title), symbol, {}, tint, {0, 1}, [](double v) { return format::percent(v); },
                prefs.chartStyle, prefs.historyRange);
            c->setObjectName(QString::fromLatin1(name));
            l->addWidget(c);
            return c;
        };
        // The total chart's title is the fixed constant. The P and E titles are localized and set
        // again on every refresh.
        cpuChart_ = chart(kTotalChartTitle, "cpu", VTLTheme::Metric::cpu(), "cpuChartTotal");
        pChart_ = chart(localized(L10n::Key::cpu_pCores), "p.circle", VTLTheme::Metric::pCore(), "cpuChartP");
        eChart_ = chart(localized(L10n::Key::cpu_eCores), "e.circle", VTLTheme::Metric::eCore(), "cpuChartE");
        chartsCard_ = new VTLCardStyle(content, false);
        chartsCard_->setObjectName(QStringLiteral("cpuChartsCard"));
        col->addWidget(chartsCard_);
    }
    refresh();
}

CPUSection::~CPUSection() = default;

// Builds one cluster card: a header row (symbol, name, usage, then a trailing clock tile) above
// the per-core bars.
CPUSection::ClusterCard CPUSection::makeClusterCard(const char* objectName, const char* symbol, const char* barsSymbol,
                                                    const char* prefix, const QColor& tint) {
    ClusterCard c;
    QBoxLayout* l = nullptr;
    QWidget* content = column(10, &l);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    c.symbol = new QLabel;
    // The symbol is drawn at the widget's pixel ratio at construction time.
    c.symbol->setPixmap(SymbolImage::pixmap(symbol, 14, tint, devicePixelRatioF()));
    c.name = makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::primaryText());
    c.usage = makeLabel(VTLTheme::font(Style::subheadline), tint);
    c.usage->setObjectName(QStringLiteral("usage"));
    row->addWidget(c.symbol);
    row->addWidget(c.name);
    row->addWidget(c.usage);
    row->addStretch(1);
    // The clock tile: the current clock above the maximum, both trailing.
    auto* tile = new QVBoxLayout;
    tile->setSpacing(0);
    c.clock = makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::primaryText());
    c.clock->setObjectName(QStringLiteral("clock"));
    c.maxClock = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText());
    c.maxClock->setObjectName(QStringLiteral("maxClock"));
    tile->addWidget(c.clock, 0, Qt::AlignRight);
    tile->addWidget(c.maxClock, 0, Qt::AlignRight);
    row->addLayout(tile);
    l->addLayout(row);
    // The per-core title given here is written again in updateCluster whenever bars are shown.
    c.bars = new PerCoreBarsView(frames_, localized(L10n::Key::cpu_perCore), barsSymbol, {}, prefix, tint);
    c.bars->setObjectName(QStringLiteral("bars"));
    l->addWidget(c.bars);
    c.card = new VTLCardStyle(content, false);
    c.card->setObjectName(QString::fromLatin1(objectName));
    return c;
}

// perCore is null when there is no reading. clocksMeasured tells whether any clock source exists.
void CPUSection::updateCluster(ClusterCard& c, const std::string& name, std::optional<double> usage,
                               std::optional<double> currentMHz, std::optional<double> maxMHz,
                               const std::vector<double>* perCore, bool clocksMeasured) {
    setText(c.name, name);
    setText(c.usage, format::spacedPercent(usage));
    // A measured clock shows in the primary colour. Otherwise the tile reads "Idle" only when a
    // clock source exists and the usage is known, and the dash in every other case, both in the
    // secondary colour.
    if (currentMHz) {
        setText(c.clock, format::clock(currentMHz));
        setColor(c.clock, VTLTheme::primaryText());
    } else {
        // A clock that no source measures, or of no reading, is unknown, not idle.
        setText(c.clock, clocksMeasured && usage ? "Idle" : kDash);
        setColor(c.clock, VTLTheme::secondaryText());
    }
    // The maximum shows only when it is positive, and "max " is prefixed to the formatted clock.
    const bool showMax = maxMHz && *maxMHz > 0;
    if (showMax) setText(c.maxClock, "max " + format::clock(maxMHz));
    c.maxClock->setVisible(showMax);
    // Without per-core values the bars hide and keep their old values.
    const bool showBars = perCore && !perCore->empty();
    if (showBars) {
        c.bars->setTitle(localized(L10n::Key::cpu_perCore));
        c.bars->setValues(*perCore);
    }
    c.bars->setVisible(showBars);
}

void CPUSection::refresh() {
    const auto& latest = coordinator_.cpu().latest.value();
    const auto& layout = coordinator_.cpu().layout();
    const auto& prefs = coordinator_.preferences.value();

    hero_->setText(
        QString::fromStdString(format::spacedPercent(latest ? std::optional(latest->totalUsage) : std::nullopt)));
    setText(totalLabel_, localized(L10n::Key::cpu_total));
    // With 4 P and 6 E cores this reads "4 P · 6 E". The count hides without a layout.
    if (layout) setText(coreCount_, fmt::format("{} P \u00B7 {} E", layout->pCoreCount, layout->eCoreCount));
    coreCount_->setVisible(layout.has_value());
    // No reading: not a number, an empty bar that a screen reader reads as the dash.
    totalBar_->setValue(latest ? latest->totalUsage : std::numeric_limits<double>::quiet_NaN());

    // A cluster without cores (the E cluster of a CPU with one kind of core) has no card and
    // no chart.
    const bool noPCores = layout && layout->pCoreCount <= 0;
    const bool noECores = layout && layout->eCoreCount <= 0;
    // Cluster cards need a known layout with cores of that kind. With no layout both hide and the
    // note shows in their place.
    pCard_.card->setVisible(layout && !noPCores);
    eCard_.card->setVisible(layout && !noECores);
    noteCard_->setVisible(!layout.has_value());
    if (layout) {
        // Decides, for a cluster without a current clock, between "Idle" and the dash.
        const bool clocksMeasured = coordinator_.cpu().hasClockSource();
        if (!noPCores)
            updateCluster(pCard_, localized(L10n::Key::cpu_pCores),
                          latest ? std::optional(latest->pCoreUsage) : std::nullopt,
                          latest ? latest->pCoreCurrentFrequencyMHz : std::nullopt, layout->pCoreMaxMHz,
                          latest ? &latest->pPerCore : nullptr, clocksMeasured);
        if (!noECores)
            updateCluster(eCard_, localized(L10n::Key::cpu_eCores),
                          latest ? std::optional(latest->eCoreUsage) : std::nullopt,
                          latest ? latest->eCoreCurrentFrequencyMHz : std::nullopt, layout->eCoreMaxMHz,
                          latest ? &latest->ePerCore : nullptr, clocksMeasured);
    }

    // A preference for a cluster's chart counts only when that cluster has cores. With an unknown
    // layout the noCores flags are false, so the preference alone decides.
    const bool graphsP = prefs.graphsPCore && !noPCores;
    const bool graphsE = prefs.graphsECore && !noECores;
    const bool showCharts = prefs.graphsCPU || graphsP || graphsE;
    chartsCard_->setVisible(showCharts);
    // A hidden charts card skips the title, the picker sync and the feeding.
    if (!showCharts) return;
    setSectionHeader(chartsTitle_, historyTitle(prefs.historyRange));
    // Brings the picker back in line with the history range in the preferences.
    picker_->sync();
    const bool known = latest.has_value();
    // One entry per chart: the chart, whether it is enabled, its history, the colour from the
    // preferences, the default tint, and whether a reading exists yet.
    const ChartFeed series[] = {
        {cpuChart_, prefs.graphsCPU, coordinator_.cpuHistory().value(), prefs.colorCPU, VTLTheme::Metric::cpu(),
         known},
        {pChart_, graphsP, coordinator_.pCoreHistory().value(), prefs.colorPCore, VTLTheme::Metric::pCore(), known},
        {eChart_, graphsE, coordinator_.eCoreHistory().value(), prefs.colorECore, VTLTheme::Metric::eCore(), known},
    };
    pChart_->setTitle(localized(L10n::Key::cpu_pCores));
    eChart_->setTitle(localized(L10n::Key::cpu_eCores));
    // Hands every entry to feedCharts together with the preferences.
    feedCharts(series, prefs);
}

}  // namespace vtl
