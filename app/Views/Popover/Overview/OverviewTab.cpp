/*
 * Builds the overview page: a memory pressure banner, a charts section with a history range picker
 * and five metric charts, a divider, and a "Now" list of rows for current readings. `refresh`
 * reads the coordinator and preferences, showing the banner only under raised pressure, then
 * updates the charts and the rows. Charts are driven from a table of feeds handed to `feedCharts`,
 * and the whole charts section and divider hide when every chart is off. The static tint functions
 * turn a load fraction, memory use or a temperature into a theme colour by fixed thresholds.
 */
#include "Views/Popover/Overview/OverviewTab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/MenuBarStripView.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/PressureBanner.h"
#include "Views/VTLTheme.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;

namespace {
using format::kDash;
// Fixed width of every row symbol, so the row labels start at the same x.
constexpr int kSymbolColumn = 20;
}  // namespace

// ---- Formatters and tints ----

QColor OverviewTab::loadTint(std::optional<double> f) {
    // `f` is a fraction of full load. NaN fails every `<` comparison, so the `isnan` test keeps it
    // at the plain text colour; for example 0.9 is past 0.85 but below 0.95 and gives orange.
    if (!f || *f < 0.7 || std::isnan(*f)) return VTLTheme::primaryText();
    if (*f < 0.85) return VTLTheme::yellow();
    if (*f < 0.95) return VTLTheme::orange();
    return VTLTheme::red();
}

QColor OverviewTab::memoryTint(const std::optional<MemoryStats>& m) {
    // A zero total returns before the division. For 12 GB used of 16 GB, f is 0.75, which is
    // yellow; 1 or more is red.
    if (!m || m->totalBytes == 0) return VTLTheme::primaryText();
    const double f = double(m->usedBytes) / double(m->totalBytes);
    if (f >= 1) return VTLTheme::red();
    if (f < 0.65) return VTLTheme::primaryText();
    if (f < 0.8) return VTLTheme::yellow();
    if (f < 0.9) return VTLTheme::orange();
    return VTLTheme::red();
}

QColor OverviewTab::temperatureTint(std::optional<double> t) {
    // The temperature is in degrees Celsius; unknown values use the secondary text colour, unlike
    // the load tint. For example, 60 gives yellow and 90 gives red.
    if (!t || std::isnan(*t)) return VTLTheme::secondaryText();
    if (*t < 55) return VTLTheme::green();
    if (*t < 75) return VTLTheme::yellow();
    if (*t < 90) return VTLTheme::orange();
    return VTLTheme::red();
}

// ---- Page ----

OverviewTab::OverviewTab(MetricsCoordinator& coordinator, QWidget* parent) : MetricPage(coordinator, parent) {
    setColumn(16, 16);
    // The callback captures the coordinator by reference, so the coordinator must outlive the
    // banner.
    banner_ = new PressureBanner(PressureBanner::Kind::overview,
                                 [&coordinator] { coordinator.memoryPressure().relieveOwnProcess(); });
    cards().addWidget(banner_);

    // Charts, then a divider.
    {
        QBoxLayout* l = nullptr;
        graphs_ = column(12, &l);
        graphs_->setObjectName(QStringLiteral("overviewGraphs"));
        graphsTitle_ = makeSectionHeader("overviewGraphsTitle");
        l->addWidget(graphsTitle_);
        picker_ = new HistoryRangePicker(HistoryRangePicker::bindingTo(coordinator_.preferences));
        l->addWidget(picker_);
        const auto& prefs = coordinator_.preferences.value();
        // Every chart starts with no points, a 0 to 1 domain and percent formatting, so all five
        // series, memory included, are plotted as fractions; style and range come from the current
        // preferences.
        auto chart = [&](const char* title, const char* symbol, const QColor& tint, const char* name) {
            auto* c = new MetricChartView(
                title, symbol, {}, tint, {0, 1}, [](double v) { return format::percent(v); }, prefs.chartStyle,
                prefs.historyRange);
            c->setObjectName(QString::fromLatin1(name));
            l->addWidget(c);
            return c;
        };
        cpuChart_ = chart("CPU total", "cpu", VTLTheme::Metric::cpu(), "overviewChartCPU");
        pChart_ = chart("P-cores", "p.circle", VTLTheme::Metric::pCore(), "overviewChartP");
        eChart_ = chart("E-cores", "e.circle", VTLTheme::Metric::eCore(), "overviewChartE");
        gpuChart_ = chart("GPU", "display", VTLTheme::Metric::gpu(), "overviewChartGPU");
        memoryChart_ = chart("Memory used", "memorychip", VTLTheme::Metric::memory(), "overviewChartMemory");
        cards().addWidget(graphs_);
        divider_ = new QFrame;
        divider_->setObjectName(QStringLiteral("overviewDivider"));
        divider_->setFixedHeight(1);
        divider_->setAutoFillBackground(true);
        QPalette pal = divider_->palette();
        // A 1 pixel divider in white at 12% opacity, filled through the Window palette role.
        pal.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
        divider_->setPalette(pal);
        cards().addWidget(divider_);
    }

    // The "Now" list.
    {
        QBoxLayout* l = nullptr;
        now_ = column(10, &l);
        now_->setObjectName(QStringLiteral("overviewNow"));
        nowTitle_ = makeSectionHeader("overviewNowTitle");
        // The "Now" title is constant, so it is set once here rather than on each refresh.
        setSectionHeader(nowTitle_, kNowTitle);
        l->addWidget(nowTitle_);
        cards().addWidget(now_);
        // Rows are appended in this order under the title; which of them are visible is decided in
        // `refreshNow`.
        cpuRow_ = addRow("cpu", "nowCPU");
        pRow_ = addRow("p.circle", "nowPCores");
        eRow_ = addRow("e.circle", "nowECores");
        pClockRow_ = addRow("waveform.path.ecg", "nowPClock");
        eClockRow_ = addRow("waveform.path.ecg", "nowEClock");
        gpuRow_ = addRow("display", "nowGPU");
        tempRow_ = addRow("thermometer.variable", "nowTemperature");
        memoryRow_ = addRow("memorychip", "nowMemory");
        swapRow_ = addRow("arrow.triangle.swap", "nowSwap");
    }
    refresh();
}

OverviewTab::~OverviewTab() = default;

Row OverviewTab::addRow(const char* symbol, const char* objectName) {
    Row r = makeRow(symbol, objectName);
    r.symbol->setFixedWidth(kSymbolColumn);
    // The symbol name is kept as a dynamic property on the label, next to the symbol drawn from
    // it.
    r.symbol->setProperty("symbolName", QString::fromLatin1(symbol));
    now_->layout()->addWidget(r.widget);
    return r;
}

void OverviewTab::setRowTint(Row& row, const char* symbol, std::optional<QColor> tint) {
    // Without a tint of its own a symbol takes the accent, as every other page's rows do.
    setSymbol(row.symbol, symbol, tint.value_or(VTLTheme::accent()), 14);
}

void OverviewTab::refresh() {
    const auto& prefs = coordinator_.preferences.value();
    const auto pressure = coordinator_.memory().shownPressure();
    // An unknown pressure counts as not raised; cleanup targets are only fetched while the banner
    // is shown.
    const bool raised = pressure && *pressure != MemoryStats::Pressure::normal;
    banner_->setVisible(raised);
    if (raised) {
        banner_->setLevel(*pressure);
        banner_->setTargets(coordinator_.memoryPressure().suggestedCleanupTargets(kCleanupTargets));
    }
    refreshCharts(prefs);
    refreshNow();
}

void OverviewTab::refreshCharts(const DisplayPreferences& prefs) {
    const auto& layout = coordinator_.cpu().layout();
    // A machine without a kind of core has neither its chart nor its rows.
    const bool hasP = !layout || layout->pCoreCount > 0;
    const bool hasE = !layout || layout->eCoreCount > 0;
    const bool gpu = coordinator_.gpu().isAvailable.value();
    const bool cpuKnown = coordinator_.cpu().latest.value().has_value();
    // Each entry pairs a chart with whether it is switched on, its history, the preference colour
    // and theme tint, and whether its metric has a reading yet.
    const ChartFeed series[] = {
        {cpuChart_, prefs.graphsCPU, coordinator_.cpuHistory().value(), prefs.colorCPU, VTLTheme::Metric::cpu(),
         cpuKnown},
        {pChart_, prefs.graphsPCore && hasP, coordinator_.pCoreHistory().value(), prefs.colorPCore,
         VTLTheme::Metric::pCore(), cpuKnown},
        {eChart_, prefs.graphsECore && hasE, coordinator_.eCoreHistory().value(), prefs.colorECore,
         VTLTheme::Metric::eCore(), cpuKnown},
        {gpuChart_, prefs.graphsGPU && gpu, coordinator_.gpuHistory().value(), prefs.colorGPU, VTLTheme::Metric::gpu(),
         coordinator_.gpu().latest.value().has_value()},
        {memoryChart_, prefs.graphsMemory, coordinator_.memoryHistory().value(), prefs.colorMemory,
         VTLTheme::Metric::memory(), coordinator_.memory().latest.value().has_value()},
    };
    bool any = false;
    // With every chart off, the section and divider hide and the header, picker and charts are
    // left untouched.
    for (const auto& s : series) any = any || s.on;
    graphs_->setVisible(any);
    divider_->setVisible(any);
    if (!any) return;
    setSectionHeader(graphsTitle_, historyTitle(prefs.historyRange));
    picker_->sync();
    feedCharts(series, prefs);
}

void OverviewTab::refreshNow() {
    const auto& cpu = coordinator_.cpu().latest.value();
    const auto& layout = coordinator_.cpu().layout();
    const auto& memory = coordinator_.memory().latest.value();
    const auto& temperature = coordinator_.temperature().latest.value();
    const bool gpuAvailable = coordinator_.gpu().isAvailable.value();
    const auto& gpu = coordinator_.gpu().latest.value();
    // Reads one usage field through a pointer to member; empty when there is no CPU reading, which
    // the formatter and `loadTint` both take as unknown.
    auto usage = [&](double CPUStats::*field) { return cpu ? std::optional((*cpu).*field) : std::nullopt; };

    setRow(cpuRow_, "CPU", format::percent(usage(&CPUStats::totalUsage)));
    setRowTint(cpuRow_, "cpu", loadTint(usage(&CPUStats::totalUsage)));

    // Unlike the charts, these rows need a known layout, because their label shows the count, for
    // example "P-cores (8)".
    const bool hasP = layout && layout->pCoreCount > 0;
    const bool hasE = layout && layout->eCoreCount > 0;
    pRow_.widget->setVisible(hasP);
    eRow_.widget->setVisible(hasE);
    if (hasP) {
        setRow(pRow_, fmt::format("P-cores ({})", layout->pCoreCount), format::percent(usage(&CPUStats::pCoreUsage)));
        setRowTint(pRow_, "p.circle", loadTint(usage(&CPUStats::pCoreUsage)));
    }
    if (hasE) {
        setRow(eRow_, fmt::format("E-cores ({})", layout->eCoreCount), format::percent(usage(&CPUStats::eCoreUsage)));
        setRowTint(eRow_, "e.circle", loadTint(usage(&CPUStats::eCoreUsage)));
    }
    // Null when there is no reading or no measured frequency; a clock row shows only when its kind
    // of core exists and a clock is known.
    const double* pClock = cpu && cpu->pCoreCurrentFrequencyMHz ? &*cpu->pCoreCurrentFrequencyMHz : nullptr;
    const double* eClock = cpu && cpu->eCoreCurrentFrequencyMHz ? &*cpu->eCoreCurrentFrequencyMHz : nullptr;
    pClockRow_.widget->setVisible(hasP && pClock);
    eClockRow_.widget->setVisible(hasE && eClock);
    if (hasP && pClock) setRow(pClockRow_, "P-Core Clock", format::clock(*pClock));
    if (hasE && eClock) setRow(eClockRow_, "E-Core Clock", format::clock(*eClock));

    gpuRow_.widget->setVisible(gpuAvailable);
    if (gpuAvailable) {
        // A GPU that is available but has no reading yet shows as unknown, with the plain text
        // tint.
        const std::optional<double> device = gpu ? std::optional(gpu->deviceUtilization) : std::nullopt;
        setRow(gpuRow_, "GPU", format::percent(device));
        setRowTint(gpuRow_, "display", loadTint(device));
    }

    // The temperature row is always visible; with no reading it shows the unknown format and the
    // secondary tint.
    const std::optional<double> cpuMax = temperature ? temperature->cpuMaxC : std::nullopt;
    setRow(tempRow_, "Temperature", format::temperature(cpuMax));
    setRowTint(tempRow_, "thermometer.variable", temperatureTint(cpuMax));

    setRow(memoryRow_, "Memory used", format::shortGigabytes(memory ? std::optional(memory->usedBytes) : std::nullopt));
    setRowTint(memoryRow_, "memorychip", memoryTint(memory));
    setRow(swapRow_, "Swap", format::shortGigabytes(memory ? memory->swapUsedBytes : std::nullopt));
    // Swap has no tint of its own, so its symbol takes the accent.
    setRowTint(swapRow_, "arrow.triangle.swap", std::nullopt);
}

}  // namespace vtl
