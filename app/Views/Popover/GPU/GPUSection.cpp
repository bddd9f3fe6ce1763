/*
 * Builds the GPU page from four cards: hero, breakdown, chart and an unavailable note. It shows
 * either the note or the others, based on the coordinator's GPU availability, latest reading and
 * history. The constructor lays the cards out once and calls refresh. Each refresh sets visibility
 * first, then fills only the cards it shows, so a hidden card keeps its last texts. The hero and
 * its bar show the device's busy share, the breakdown its tiler and renderer shares, and the chart
 * the history under the display preferences.
 */
#include "Views/Popover/GPU/GPUSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <limits>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Parts/ChartTints.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLHeroNumber.h"
#include "Views/VTLTheme.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;

// The CPU page's rules, which this page shares.
GPUSection::GPUSection(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    // One tint, the GPU metric colour, serves the hero, the bar, the row symbols and the chart.
    const QColor& tint = VTLTheme::Metric::gpu();
    // Hero card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        hero_ = new VTLHeroNumber(QString::fromUtf8(format::kDash), tint);
        hero_->setObjectName(QStringLiteral("gpuHero"));
        auto* device = makeLabel(VTLTheme::font(Style::subheadline), VTLTheme::secondaryText(), "gpuDeviceLabel");
        device->setText(QString::fromLatin1(kDeviceLabel));
        // The label beside the hero number shares its baseline.
        const int belowHeroBaseline = hero_->sizeHint().height() - QFontMetrics(hero_->font()).ascent();
        // Both widgets sit at the row's bottom, so the label is lifted by the hero's space below
        // its baseline less the label's own descent. Example: a hero 40 px high with ascent 30
        // leaves 10 px, and a descent of 4 gives a bottom margin of 6. The margin never goes below
        // 0.
        device->setContentsMargins(0, 0, 0, std::max(0, belowHeroBaseline - QFontMetrics(device->font()).descent()));
        row->addWidget(hero_, 0, Qt::AlignBottom);
        row->addWidget(device, 0, Qt::AlignBottom);
        row->addStretch(1);
        l->addLayout(row);
        bar_ = new UsageBar(frames_, 0, tint);
        bar_->setObjectName(QStringLiteral("gpuDeviceBar"));
        bar_->setFixedHeight(6);
        l->addWidget(bar_);
        heroCard_ = new VTLCardStyle(content, true);
        heroCard_->setObjectName(QStringLiteral("gpuHeroCard"));
        cards().addWidget(heroCard_);
    }
    // Breakdown card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(10, &l);
        breakdownTitle_ = makeSectionHeader("gpuComponentsTitle");
        l->addWidget(breakdownTitle_);
        QBoxLayout* rows = nullptr;
        l->addWidget(column(6, &rows));
        tiler_ = makeRow("paintbrush", "gpuTilerRow");
        renderer_ = makeRow("rectangle.stack", "gpuRendererRow");
        // Each row's symbol is set again in the GPU tint at 14 px, with the same name makeRow
        // received, before the row is added.
        for (Row* r : {&tiler_, &renderer_}) {
            setSymbol(r->symbol, r == &tiler_ ? "paintbrush" : "rectangle.stack", tint, 14);
            rows->addWidget(r->widget);
        }
        breakdownCard_ = new VTLCardStyle(content, false);
        breakdownCard_->setObjectName(QStringLiteral("gpuComponentsCard"));
        cards().addWidget(breakdownCard_);
    }
    // Chart card.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(8, &l);
        chartTitle_ = makeSectionHeader("gpuChartTitle");
        l->addWidget(chartTitle_);
        picker_ = new HistoryRangePicker(HistoryRangePicker::bindingTo(coordinator_.preferences));
        l->addWidget(picker_);
        const auto& prefs = coordinator_.preferences.value();
        // The chart's value range is 0 to 1 and its labels are percentages. Style and range come
        // from the preferences as they stand now, and refresh updates them afterwards.
        chart_ = new MetricChartView(
            kChartTitle, "display", {}, tint, {0, 1}, [](double v) { return format::percent(v); }, prefs.chartStyle,
            prefs.historyRange);
        chart_->setObjectName(QStringLiteral("gpuChart"));
        l->addWidget(chart_);
        chartCard_ = new VTLCardStyle(content, false);
        chartCard_->setObjectName(QStringLiteral("gpuChartCard"));
        cards().addWidget(chartCard_);
    }
    // Note for a GPU that cannot be read.
    {
        QBoxLayout* l = nullptr;
        QWidget* content = column(6, &l);
        auto* symbol = new QLabel;
        setSymbol(symbol, "display.trianglebadge.exclamationmark", VTLTheme::secondaryText(), 24);
        l->addWidget(symbol);
        unavailableTitle_ = makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::primaryText(),
                                      "gpuUnavailableTitle");
        unavailableTitle_->setWordWrap(true);
        unavailableBody_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "gpuUnavailableBody");
        unavailableBody_->setWordWrap(true);
        l->addWidget(unavailableTitle_);
        l->addWidget(unavailableBody_);
        unavailableCard_ = new VTLCardStyle(content, false);
        unavailableCard_->setObjectName(QStringLiteral("gpuUnavailableCard"));
        cards().addWidget(unavailableCard_);
    }
    refresh();
}

GPUSection::~GPUSection() = default;

void GPUSection::refresh() {
    const auto& gpu = coordinator_.gpu();
    const bool available = gpu.isAvailable.value();
    const auto& latest = gpu.latest.value();
    const auto& prefs = coordinator_.preferences.value();

    unavailableCard_->setVisible(!available);
    heroCard_->setVisible(available);
    // An unreadable GPU shows the note alone. The breakdown and chart are hidden here as well,
    // because their own checks below are skipped.
    if (!available) {
        breakdownCard_->setVisible(false);
        chartCard_->setVisible(false);
        setText(unavailableTitle_, localized(L10n::Key::gpu_unavailableTitle));
        setText(unavailableBody_, localized(L10n::Key::gpu_unavailableBody));
        return;
    }

    hero_->setText(QString::fromStdString(
        format::spacedPercent(latest ? std::optional(latest->deviceUtilization) : std::nullopt)));
    // No reading: not a number, an empty bar that a screen reader reads as the dash.
    bar_->setValue(latest ? latest->deviceUtilization : std::numeric_limits<double>::quiet_NaN());

    // A source that reports neither part (the Linux drivers give only the device's busy
    // share) would leave two dashes for ever: the card shows only where a part is measured.
    const bool hasParts = latest && (latest->tilerUtilization || latest->rendererUtilization);
    breakdownCard_->setVisible(hasParts);
    // Either part alone is enough to show the card; the missing one goes through spacedPercent as
    // an empty value.
    if (hasParts) {
        setSectionHeader(breakdownTitle_, localized(L10n::Key::gpu_components));
        setRow(tiler_, kTilerLabel, format::spacedPercent(latest->tilerUtilization));
        setRow(renderer_, kRendererLabel, format::spacedPercent(latest->rendererUtilization));
    }

    // The chart card follows the graphsGPU preference; with it off, the chart is not fed at all.
    chartCard_->setVisible(prefs.graphsGPU);
    if (!prefs.graphsGPU) return;
    setSectionHeader(chartTitle_, page::historyTitle(prefs.historyRange));
    // Picker, colour, style, range and points are brought up to the current preferences and
    // history on every refresh, since these can change between calls.
    picker_->sync();
    chart_->setColor(ChartTints::color(prefs.colorGPU, VTLTheme::Metric::gpu()));
    chart_->setStyle(prefs.chartStyle);
    chart_->setHistoryRange(prefs.historyRange);
    chart_->setPoints(coordinator_.gpuHistory().value());
    chart_->setReadingKnown(latest.has_value());
}

}  // namespace vtl
