// The GPU, disk, battery, network and system pages over a coordinator in virtual time: their
// formatters, what each shows for the readings a person meets, and that a page off screen
// leaves the coordinator alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>

#include <cmath>
#include <memory>

#include "Models/Format.h"
#include "Views/ActivitySpinner.h"
#include "Views/Popover/Battery/BatterySection.h"
#include "Views/Popover/Disk/DiskSection.h"
#include "Views/Popover/Disk/DiskThroughputChart.h"
#include "Views/Popover/GPU/GPUSection.h"
#include "Views/Popover/Network/NetworkSection.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/System/SystemInfoSection.h"
#include "Views/PopoverView.h"
#include "Views/SymbolImage.h"
#include "Views/VTLHeroNumber.h"
#include "Views/VTLTheme.h"
#include "ui/CutText.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;
using S = PopoverSection;
using State = BatteryReading::ChargingState;
using Kind = NetworkInterfaceSnapshot::Kind;

// Each test builds a Harness, whose coordinator runs in virtual time, and shows a page on it. It
// puts readings into a monitor's latest slot, calls announced, and then reads the child widgets by
// their object names. The order matters: a set value is only checked after the throttle window has
// passed and the harness has settled, or after a setPreferences call, which the tests also expect
// to refresh the page. kDash is the em dash the pages show wherever a value is unknown.
// Localization is shared across the whole process, so any test that switches language sets English
// back before it ends.
const std::string kDash = "\u2014";

// findChild searches all descendants, so the first label with this name anywhere under root is
// used. A missing label gives "<missing>", so an EXPECT_EQ fails with a readable value instead of
// dereferencing null.
std::string text(QWidget* root, const char* name) {
    auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text().toStdString() : "<missing>";
}
// isVisible is true only when the widget and all of its ancestors are shown. An absent widget also
// reads false, so EXPECT_FALSE(shown(...)) passes on a misspelled name too.
bool shown(QWidget* root, const char* name) {
    auto* w = root->findChild<QWidget*>(QString::fromLatin1(name));
    return w && w->isVisible();
}
// The label and value of a row.
std::pair<std::string, std::string> row(QWidget* root, const char* name) {
    // The row is found first and its rowLabel and rowValue are then searched only inside it, so
    // the same-named labels of other rows are never picked up.
    auto* r = root->findChild<QWidget*>(QString::fromLatin1(name));
    if (!r) return {"<missing>", "<missing>"};
    return {text(r, "rowLabel"), text(r, "rowValue")};
}

// A monitor's change reaches the pages through the coordinator's throttled bridge: let its
// window pass.
void announced(Harness& h) {
    // Advancing by exactly kBridgeThrottle lets the pending change through. settle then runs the
    // events that this posted, so the labels have been updated before the caller reads them.
    h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
    h.vr.settle();
}

// Template over the page type; each page is built from the coordinator alone.
template <class Page>
std::unique_ptr<Page> showPage(Harness& h, int width = 360) {
    auto page = std::make_unique<Page>(*h.coordinator);
    page->resize(width, 1400);
    page->show();
    h.vr.settle();
    return page;
}

// ---- Labels and tints ----

TEST(PageLabels, SystemArchitectures) {
    // architectureLabel is static, so it needs no harness or widgets.
    EXPECT_EQ(SystemInfoSection::architectureLabel(SystemInfo::Architecture::x86_64), "x86-64");
    EXPECT_EQ(SystemInfoSection::architectureLabel(SystemInfo::Architecture::arm64), "ARM64");
}

TEST(PageLabels, BatteryChargeTint) {
    // The state wins over the level; the steps are taken from below.
    EXPECT_EQ(BatterySection::chargeTint(0.05, State::charging), VTLTheme::green());
    EXPECT_EQ(BatterySection::chargeTint(0.05, State::discharging), VTLTheme::red());
    // Each boundary is tested exactly at its value: 0.1 is already orange and 0.25 already yellow,
    // so a level on a step takes that step's tint.
    EXPECT_EQ(BatterySection::chargeTint(0.1, State::discharging), VTLTheme::orange());
    EXPECT_EQ(BatterySection::chargeTint(0.25, State::discharging), VTLTheme::yellow());
    EXPECT_EQ(BatterySection::chargeTint(0.5, State::discharging), VTLTheme::green());
    // With no level, the state alone decides: discharging falls back to the accent tint, while
    // full is still green.
    EXPECT_EQ(BatterySection::chargeTint(std::nullopt, State::discharging), VTLTheme::accent());
    EXPECT_EQ(BatterySection::chargeTint(std::nullopt, State::full), VTLTheme::green());
}

// ---- Every page ----

TEST(MetricPages, OnlyAPageOnScreenObservesTheCoordinator) {
    Harness h;
    // All seven sections are built through makeSectionBody, including cpu and fan, which have no
    // page test of their own. Each body must be a MetricPage whose observation follows show and
    // hide.
    for (S section : {S::cpu, S::gpu, S::disk, S::network, S::battery, S::system, S::fan}) {
        std::unique_ptr<QWidget> body(PopoverView::makeSectionBody(section, *h.coordinator));
        auto* page = qobject_cast<MetricPage*>(body.get());
        ASSERT_NE(page, nullptr) << popover_section::rawValue(section);
        EXPECT_FALSE(page->isObserving());
        page->show();
        EXPECT_TRUE(page->isObserving());
        // Two ticks pass while the page is observing, so hiding is checked after readings have
        // flowed and not only straight after show.
        h.ticks(2);
        page->hide();
        // The section's raw value names the failing section in the message.
        EXPECT_FALSE(page->isObserving()) << popover_section::rawValue(section);
    }
}

TEST(MetricPages, EverySymbolThePagesDrawIsMapped) {
    // Every symbol name the pages draw must resolve in SymbolImage; the name is streamed so a
    // failure says which one.
    for (const char* name : {"paintbrush",
                             "rectangle.stack",
                             "display",
                             "display.trianglebadge.exclamationmark",
                             "internaldrive",
                             "powerplug.fill",
                             "battery.100.bolt",
                             "battery.75",
                             "questionmark.circle",
                             "leaf",
                             "battery.100",
                             "clock",
                             "checkmark.circle",
                             "heart.text.square",
                             "arrow.triangle.2.circlepath",
                             "thermometer.medium",
                             "bolt.fill",
                             "waveform.path.ecg",
                             "bolt.horizontal",
                             "powermeter.fill",
                             "wifi.slash",
                             "arrow.down.circle.fill",
                             "arrow.up.circle.fill",
                             "network",
                             "rectangle.connected.to.line.below",
                             "wifi",
                             "cable.connector",
                             "antenna.radiowaves.left.and.right",
                             "lock.shield",
                             "cpu",
                             "p.circle",
                             "memorychip",
                             "fan",
                             "laptopcomputer",
                             "number"})
        EXPECT_TRUE(SymbolImage::isKnown(name)) << name;
    // Network rows pick a symbol per interface kind, so each value listed in EnumCases<Kind> is
    // checked as well.
    for (auto kind : EnumCases<Kind>::values) EXPECT_TRUE(SymbolImage::isKnown(NetworkSection::kindSymbol(kind)));
}

// ---- GPU ----

TEST(GPUPage, LiveValuesPartsOnlyWhereMeasuredAndTheUnavailableNote) {
    Harness h;
    auto page = showPage<GPUSection>(h);
    // Three ticks give the GPU monitor real readings, so the hero must match spacedPercent of the
    // latest deviceUtilization.
    h.ticks(3);
    const auto& latest = h.coordinator->gpu().latest.value();
    ASSERT_TRUE(latest);
    EXPECT_EQ(page->findChild<VTLHeroNumber*>("gpuHero")->text().toStdString(),
              format::spacedPercent(latest->deviceUtilization));
    EXPECT_TRUE(shown(page.get(), "gpuComponentsCard"));
    EXPECT_EQ(row(page.get(), "gpuTilerRow").first, "Tiler");
    EXPECT_EQ(text(page.get(), "gpuComponentsTitle"), "COMPONENTS");
    EXPECT_FALSE(page->findChild<MetricChartView*>("gpuChart")->window().empty());

    // A source without tiler and renderer figures: no card of dashes.
    h.coordinator->gpu().latest.set(GPUStats{0.42, std::nullopt, std::nullopt, {}});
    announced(h);
    EXPECT_EQ(page->findChild<VTLHeroNumber*>("gpuHero")->text().toStdString(), "42 %");
    EXPECT_FALSE(shown(page.get(), "gpuComponentsCard"));

    // Turning graphsGPU off hides the chart card with no announced call, so the preference change
    // alone reaches the page.
    h.setPreferences([](DisplayPreferences& p) { p.graphsGPU = false; });
    EXPECT_FALSE(shown(page.get(), "gpuChartCard"));

    h.coordinator->gpu().isAvailable.set(false);
    // Graphs are turned back on after the GPU became unavailable. The chart card stays hidden
    // anyway, because unavailability outranks the preference and only the unavailable card
    // remains.
    h.setPreferences([](DisplayPreferences& p) { p.graphsGPU = true; });
    for (const char* card : {"gpuHeroCard", "gpuComponentsCard", "gpuChartCard"}) EXPECT_FALSE(shown(page.get(), card));
    EXPECT_TRUE(shown(page.get(), "gpuUnavailableCard"));
    EXPECT_EQ(text(page.get(), "gpuUnavailableTitle"), "GPU statistics unavailable");
}

// ---- Disk ----

TEST(DiskPage, SummaryVolumesAndChart) {
    Harness h;
    auto page = showPage<DiskSection>(h);
    // Before the first reading: no rates (the dash, never a zero), no operations, no volumes.
    h.coordinator->diskIO().latest.set(std::nullopt);
    announced(h);
    auto* read = page->findChild<QWidget*>("diskRead");
    EXPECT_EQ(text(read, "rate"), kDash);
    EXPECT_FALSE(shown(read, "iops"));
    EXPECT_FALSE(shown(page.get(), "diskVolumesCard"));
    EXPECT_FALSE(shown(page.get(), "diskChartCard"));

    DiskIOReading r;
    // Per the assertions below, 1073741823 (one byte under 2^30) is shown as "R 1024 MB" and stays
    // in MB, while 1073741824 reaches "W 1.0 GB".
    r.volumes = {{"disk0", std::string("disk0"), 1073741823, 1073741824, 0, 0}};
    // 1048576 bytes per second is 2^20 and reads "1.0 MB/s". A write rate of 0 reads "0 B/s", not
    // a dash, because a measured zero is a value.
    r.bytesReadPerSecond = 1048576;
    r.bytesWrittenPerSecond = 0;
    // 12.5 operations per second is shown rounded as "13 IOPS".
    r.readIOPS = 12.5;
    h.coordinator->diskIO().latest.set(r);
    // No announced follows this set; the test expects setPreferences to deliver the new reading
    // together with the graph preference.
    h.setPreferences([](DisplayPreferences& p) { p.graphsDisk = true; });
    EXPECT_EQ(text(read, "rate"), "1.0 MB/s");
    EXPECT_EQ(text(read, "iops"), "13 IOPS");
    EXPECT_EQ(text(page->findChild<QWidget*>("diskWrite"), "rate"), "0 B/s");
    auto* volume = page->findChild<QWidget*>("diskVolumeRow");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(text(volume, "read"), "R 1024 MB");
    EXPECT_EQ(text(volume, "written"), "W 1.0 GB");
    EXPECT_TRUE(shown(page.get(), "diskChartCard"));
    EXPECT_EQ(text(page.get(), "diskChartTitle"), "THROUGHPUT HISTORY");
}

// A figure of any length is shown whole, in its half of the summary row, which keeps its
// place whatever the figures read.
TEST(DiskPage, EveryRateIsShownWholeInAFixedPlace) {
    Harness h;
    // Each width gets a fresh page, and readPlace is declared inside the loop, so the places are
    // compared only within one width.
    for (int width : {360, 460}) {
        SCOPED_TRACE(width);
        auto page = showPage<DiskSection>(h, width);
        auto* read = page->findChild<QWidget*>("diskRead");
        auto* write = page->findChild<QWidget*>("diskWrite");
        std::optional<QRect> readPlace, writePlace;
        // The rates run from zero through values just under and at 1 MiB/s up to 1e15, so the text
        // changes unit and length across the steps.
        for (double rate : {0.0, 86016.0, 1048575.0, 1048576.0, 1048471142.0, 10485655142.0, 1e12, 1e15}) {
            DiskIOReading r;
            r.bytesReadPerSecond = rate;
            r.bytesWrittenPerSecond = rate;
            h.coordinator->diskIO().latest.set(r);
            announced(h);
            for (QWidget* column : {read, write}) {
                auto* label = column->findChild<QLabel*>("rate");
                EXPECT_EQ(label->text().toStdString(), format::diskThroughput(rate));
                // The label's content width must be at least the advance of its text, meaning the
                // figure is neither clipped nor elided.
                EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << label->text().toStdString();
                EXPECT_LE(column->geometry().right(), page->width()) << label->text().toStdString();
            }
            // The first rate fixes both columns' geometry, and every later rate must leave them
            // exactly there, so a longer figure never shifts its neighbour.
            if (!readPlace) readPlace = read->geometry(), writePlace = write->geometry();
            EXPECT_EQ(read->geometry(), *readPlace);
            EXPECT_EQ(write->geometry(), *writePlace);
        }
    }
}

// A volume's model name is one line in the popover's width: a long one ends in an ellipsis,
// the whole name in its tooltip, and the page never grows wider than its frame.
TEST(DiskPage, ALongVolumeNameEndsInAnEllipsisWithinThePopover) {
    Harness h;
    // Both the disk summary and its graph are enabled, so the page lays out every card it has.
    h.setPreferences([](DisplayPreferences& p) { p.showDiskIO = p.graphsDisk = true; });
    const std::string longName = "JMicron Generic SATA 6Gb/s to USB 3.2 Gen 2 Bridge Enclosure";
    DiskIOReading r;
    // The first model name fits the width and must stay whole; the second must be elided.
    r.volumes = {{"Samsung SSD 970 EVO Plus 2TB", std::string("nvme0n1"), 1073741823000, 1073741824000, 0, 0},
                 {longName, std::string("sda"), 10737418230000, 1073741824, 0, 0}};
    for (auto language : {Localization::Language::en, Localization::Language::de}) {
        SCOPED_TRACE(Localization::rawValue(language));
        Localization::shared().setPreference(language);
        // A full PopoverView at the popover surface kind is used, so the width checked is the real
        // frame's and not a test size.
        PopoverView view(*h.coordinator, S::disk, PopoverView::SurfaceKind::popover);
        view.show();
        h.coordinator->diskIO().latest.set(r);
        announced(h);
        auto* scroll = view.sectionBody()->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // The content's minimum width hint must not exceed the viewport, or the scroll area would
        // have to cut or scroll the cards sideways.
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
        EXPECT_EQ(testing::cutTexts(*scroll->widget()), std::vector<std::string>{});
        auto rows = view.sectionBody()->findChildren<QWidget*>("diskVolumeRow");
        ASSERT_EQ(rows.size(), 2);
        auto* name = rows[1]->findChild<QLabel*>("name");
        // QChar 0x2026 is the horizontal ellipsis that ends the shortened name.
        EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(name->toolTip().toStdString(), longName);
        EXPECT_EQ(text(rows[0], "name"), "Samsung SSD 970 EVO Plus 2TB");
        // Each row's top-right corner is mapped into viewport coordinates and must lie within 360
        // pixels.
        for (QWidget* row : rows) EXPECT_LE(row->mapTo(scroll->viewport(), row->rect().topRight()).x(), 360);
    }
    // Localization is shared by the whole process, so English is restored for the tests that
    // follow.
    Localization::shared().setPreference(Localization::Language::en);
}

// Points are one second apart from startSecond, with the same offset on both the monotonic and the
// wall clock. For example, series({a, b}, 100) gives points at 100 s and 101 s.
HistorySeries series(std::initializer_list<double> values, int startSecond = 0) {
    HistorySeries s;
    int t = startSecond;
    for (double v : values) {
        s.push_back({TimePoint{} + std::chrono::seconds(t), WallTime{} + std::chrono::seconds(t), v});
        ++t;
    }
    return s;
}

TEST(DiskPage, ChartScaleAndPlacement) {
    // The chart is built without a Harness, so the Qt application is created here first.
    testing::qtApp();
    DiskThroughputChart chart;
    chart.resize(200, 90);
    // Below 1 MiB/s the scale is 1 MiB/s: half of it is drawn at half the height; two points
    // span the whole width.
    chart.update(series({0, 524288}), {}, 60);
    auto pts = chart.linePoints(false);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_DOUBLE_EQ(pts[0].x(), 0);
    EXPECT_DOUBLE_EQ(pts[1].x(), 200);
    EXPECT_DOUBLE_EQ(pts[0].y(), 90);
    EXPECT_DOUBLE_EQ(pts[1].y(), 45);
    EXPECT_TRUE(chart.linePoints(true).empty());

    // A peak outside the window still sets the scale; a following update reads only the new
    // points, and the peak leaves the scale when the series drops it.
    DiskThroughputChart following;
    following.resize(200, 90);
    // The read peak of 8 MiB/s is at second 0. The write series starts at second 100 and peaks at
    // 2 MiB/s.
    HistorySeries read = series({8 * 1048576.0, 1048576, 1048576});
    HistorySeries write = series({0, 2 * 1048576.0}, 100);
    following.update(read, write, 1);
    // With a window of 1, the peak lies outside what is drawn, yet it still sets yMax.
    EXPECT_DOUBLE_EQ(following.yMax(), 8 * 1048576.0);
    EXPECT_EQ(following.linePoints(false).size(), 2u);
    read.push_back({TimePoint{} + std::chrono::seconds(3), WallTime{} + std::chrono::seconds(3), 1048576});
    following.update(read, write, 1);
    EXPECT_DOUBLE_EQ(following.yMax(), 8 * 1048576.0);
    // Once the 8 MiB/s point leaves the series, the largest remaining value is the write series' 2
    // MiB/s. yMax takes it, so the scale spans both series.
    read.erase(read.begin());
    following.update(read, write, 1);
    EXPECT_DOUBLE_EQ(following.yMax(), 2 * 1048576.0);

    // A long window holds more points than pixel columns: each column draws one point, the
    // largest of its points.
    HistorySeries many;
    // There are 3600 points, one per second, all at 1e5 except a single 4e6 burst at second 1800.
    for (int i = 0; i < 3600; ++i)
        many.push_back(
            {TimePoint{} + std::chrono::seconds(i), WallTime{} + std::chrono::seconds(i), i == 1800 ? 4e6 : 1e5});
    DiskThroughputChart wide;
    wide.resize(300, 90);
    wide.update(many, {}, 3600);
    pts = wide.linePoints(false);
    // 300 pixel columns give at most 301 points, counting both edges, however many samples there
    // are.
    EXPECT_LE(pts.size(), 301u);
    double top = 90;
    for (const auto& p : pts) top = std::min(top, p.y());
    // The burst is above the 1 MiB floor, so it sets yMax itself and must survive the column
    // reduction at y 0.
    EXPECT_DOUBLE_EQ(top, 0);  // the burst is drawn at the top of the scale
}

// ---- Battery ----

BatteryReading discharging() {
    // The worked values: 5% gives a red tint and 135 minutes gives "2 h 15 min". 4200 of the
    // design 5000 mAh is 84%, and 12345 mV gives "12.35 V". The power is 12.345 V × 1.5 A =
    // 18.5175 W, shown as "18.5 W".
    BatteryReading r;
    r.chargeFraction = 0.05;
    r.powerSource = BatteryReading::PowerSource::battery;
    r.chargingState = State::discharging;
    r.minutesRemaining = 135;
    r.maxCapacityMAh = 4200;
    r.voltageMV = 12345;
    r.amperageMA = -1500;
    return r;
}

TEST(BatteryPage, CardsForAReadingAndWhatEachStateShows) {
    Harness h;
    SystemInfo info = h.coordinator->systemInfo().info.value();
    // The design capacity and cycle count live in the system info, not in the battery reading, so
    // they are set there before the page is shown.
    info.batteryDesignCapacityMAh = 5000;
    info.batteryCycleCount = 212;
    h.coordinator->systemInfo().info.set(info);
    auto page = showPage<BatterySection>(h);
    // The default harness machine has a battery; the no-battery case uses its own fixture below.
    ASSERT_TRUE(h.coordinator->battery().isAvailable());
    // Waiting for the first reading.
    EXPECT_TRUE(shown(page.get(), "batteryPlaceholderCard"));
    // Before any reading, the placeholder card spins; it stops once a reading arrives.
    EXPECT_TRUE(page->findChild<ActivitySpinner*>()->isSpinning());
    EXPECT_FALSE(shown(page.get(), "batteryChargeCard"));

    h.coordinator->battery().latest.set(discharging());
    announced(h);
    EXPECT_FALSE(shown(page.get(), "batteryPlaceholderCard"));
    EXPECT_FALSE(page->findChild<ActivitySpinner*>()->isSpinning());
    auto* hero = page->findChild<VTLHeroNumber*>("batteryHero");
    EXPECT_EQ(hero->text().toStdString(), "5%");
    EXPECT_EQ(hero->tint(), VTLTheme::red());
    EXPECT_EQ(row(page.get(), "batteryTimeRow"),
              std::make_pair(std::string("Time remaining"), std::string("2 h 15 min")));
    EXPECT_EQ(row(page.get(), "batteryMaxCapacityRow").second, "4200 mAh (84%)");
    EXPECT_EQ(row(page.get(), "batteryGradeRow").second, "Good");
    EXPECT_EQ(row(page.get(), "batteryCyclesRow").second, "212");
    EXPECT_EQ(row(page.get(), "batteryVoltageRow").second, "12.35 V");
    EXPECT_EQ(row(page.get(), "batteryCurrentRow").second, "-1500 mA");
    EXPECT_EQ(row(page.get(), "batteryPowerRow").second, "18.5 W");
    EXPECT_FALSE(shown(page.get(), "batteryCapacityRow"));
    EXPECT_FALSE(shown(page.get(), "batteryLowPower"));

    // Unknown state and source, only a current: the status card keeps its source row, the
    // detail card its current row, and an unknown design capacity hides the capacity row.
    BatteryReading r;
    r.amperageMA = 250;
    r.lowPowerModeEnabled = true;
    h.coordinator->battery().latest.set(r);
    info.batteryDesignCapacityMAh = 0;
    h.coordinator->systemInfo().info.set(info);
    announced(h);
    // With no charge fraction, the hero shows the dash in the accent tint and the charge bar is
    // hidden.
    EXPECT_EQ(hero->text().toStdString(), kDash);
    EXPECT_EQ(hero->tint(), VTLTheme::accent());
    EXPECT_FALSE(shown(page.get(), "batteryChargeBar"));
    EXPECT_TRUE(shown(page.get(), "batteryLowPower"));
    EXPECT_EQ(row(page.get(), "batterySourceRow").second, kDash);
    EXPECT_FALSE(shown(page.get(), "batteryTimeRow"));
    EXPECT_EQ(row(page.get(), "batteryGradeRow").second, kDash);
    EXPECT_FALSE(shown(page.get(), "batteryMaxCapacityRow"));
    EXPECT_TRUE(shown(page.get(), "batteryCurrentRow"));
    // With no voltage, neither the voltage row nor the power row shows, although the current row
    // does.
    EXPECT_FALSE(shown(page.get(), "batteryPowerRow"));
    EXPECT_FALSE(shown(page.get(), "batteryVoltageRow"));

    // Charging wins over a low level.
    r = discharging();
    r.chargingState = State::charging;
    // Charging with no minutesUntilFull keeps the time row but shows "Calculating…" as its value.
    r.minutesUntilFull.reset();
    h.coordinator->battery().latest.set(r);
    announced(h);
    EXPECT_EQ(hero->tint(), VTLTheme::green());
    EXPECT_EQ(row(page.get(), "batteryTimeRow"),
              std::make_pair(std::string("Time until full"), std::string("Calculating…")));
}

TEST(BatteryPage, AMachineWithoutABatteryShowsOnlyTheNote) {
    // The harness reads this fixture system root instead of the default one, and that root reports
    // no battery.
    Harness h(std::filesystem::path(VTL_FIXTURES) / "sysroot-uniform");
    ASSERT_FALSE(h.coordinator->battery().isAvailable());
    auto page = showPage<BatterySection>(h);
    // Two ticks pass, so the result is not just the state before the first reading.
    h.ticks(2);
    EXPECT_TRUE(shown(page.get(), "batteryUnavailableCard"));
    for (const char* card :
         {"batteryPlaceholderCard", "batteryChargeCard", "batteryStatusCard", "batteryHealthCard", "batteryDetailCard"})
        EXPECT_FALSE(shown(page.get(), card)) << card;
}

// ---- Network ----

NetworkInterfaceSnapshot interface(const char* name, Kind kind, bool active) {
    // Only the name, kind and active flag are set; addresses are added by the tests that need
    // them.
    NetworkInterfaceSnapshot s;
    s.bsdName = name;
    s.kind = kind;
    s.isActive = active;
    return s;
}

TEST(NetworkPage, WaitingNoInterfacesAndAFullReading) {
    Harness h;
    auto page = showPage<NetworkSection>(h);
    EXPECT_TRUE(shown(page.get(), "networkPlaceholderCard"));
    // An empty reading is not the same as no reading. No reading shows the placeholder, while a
    // reading with no interfaces shows the unavailable card.
    h.coordinator->network().latest.set(NetworkReading{});
    announced(h);
    EXPECT_TRUE(shown(page.get(), "networkUnavailableCard"));
    EXPECT_EQ(text(page.get(), "networkUnavailableText"), "No network interfaces detected.");

    NetworkReading r;
    // The rows follow the reading's order, so bridge0 is rows[0] even though it is inactive.
    r.interfaces = {interface("bridge0", Kind::other, false), interface("en0", Kind::wifi, true),
                    interface("lo0", Kind::loopback, true)};
    // 2048 bytes per second reads "2 KB/s" and a 1048576-byte total reads "Received 1.0 MB". The
    // outgoing rate is left unset and shows the dash.
    r.bytesInPerSecond = 2048;
    r.totalBytesIn = 1048576;
    h.coordinator->network().latest.set(r);
    announced(h);
    // No primary interface: throughput and the list only.
    EXPECT_TRUE(shown(page.get(), "networkThroughputCard"));
    EXPECT_FALSE(shown(page.get(), "networkPrimaryCard"));
    auto* down = page->findChild<QWidget*>("networkDown");
    EXPECT_EQ(text(down, "rate"), "2 KB/s");
    EXPECT_EQ(text(down, "total"), "Received 1.0 MB");
    EXPECT_EQ(text(page->findChild<QWidget*>("networkUp"), "rate"), kDash);
    auto rows = page->findChildren<QWidget*>("networkInterfaceRow");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(text(rows[0], "name"), "bridge0");
    EXPECT_EQ(text(rows[0], "status"), "Inactive");
    // An inactive status uses the secondary text colour, and an active one uses green.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("status")->palette().color(QPalette::WindowText), VTLTheme::secondaryText());
    EXPECT_EQ(text(rows[1], "kind"), "Wi-Fi");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("status")->palette().color(QPalette::WindowText), VTLTheme::green());

    // The primary interface, its header in upper case and its addresses selectable.
    r.primary = r.interfaces[1];
    r.primary->ipv4 = "192.168.1.23";
    r.primary->macAddress = "a4:83:e7:12:34:56";
    h.coordinator->network().latest.set(r);
    announced(h);
    // The name and kind are upper-cased in the header: "en0" becomes "EN0" and "Wi-Fi" becomes
    // "WI-FI".
    EXPECT_EQ(text(page.get(), "networkPrimaryTitle"), "ACTIVE \u2014 EN0 \u00B7 WI-FI");
    EXPECT_EQ(row(page.get(), "networkIPv4Row"), std::make_pair(std::string("IPv4"), std::string("192.168.1.23")));
    EXPECT_FALSE(shown(page.get(), "networkIPv6Row"));
    auto* ipv4 = page->findChild<QWidget*>("networkIPv4Row")->findChild<QLabel*>("rowValue");
    EXPECT_TRUE(ipv4->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Too long for its room, an address is shortened in the middle and not offered for a
    // selection that would copy the ellipsis; the whole address is in its tooltip.
    r.primary->ipv6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334%en0-with-a-very-long-scope";
    h.coordinator->network().latest.set(r);
    announced(h);
    auto* ipv6 = page->findChild<QWidget*>("networkIPv6Row")->findChild<QLabel*>("rowValue");
    EXPECT_TRUE(ipv6->text().contains(QChar(0x2026)));
    EXPECT_EQ(ipv6->toolTip().toStdString(), *r.primary->ipv6);
    EXPECT_EQ(ipv6->textInteractionFlags(), Qt::NoTextInteraction);
}

// The largest rates and totals a link reaches, in the languages with the longest words, fit the
// popover's width: the page never grows wider than its frame, where the cards would be cut.
TEST(NetworkPage, TheLargestRatesAndTotalsFitThePopover) {
    Harness h;
    NetworkReading r;
    // A USB adapter's name, as systemd names it after its MAC address.
    auto en0 = interface("enx00e04c680123", Kind::ethernet, true);
    en0.ipv4 = "192.168.100.200";
    en0.ipv6 = "fe80::1234:5678:9abc:def0";
    en0.macAddress = "a4:83:e7:12:34:56";
    r.interfaces = {en0, interface("wlp0s20f3", Kind::wifi, false), interface("wireguard-vpn0", Kind::vpn, true)};
    r.primary = en0;
    // Six languages times five rates gives thirty views. Each view is built after the language is
    // set, so its layout uses that language's words.
    for (auto language : {Localization::Language::en, Localization::Language::de, Localization::Language::fr,
                          Localization::Language::pt, Localization::Language::pl, Localization::Language::ru})
        for (double rate : {0.0, 1023.0, 1048575.0, 1073741823.0, 1e12}) {
            SCOPED_TRACE(std::string(Localization::rawValue(language)) + " " + std::to_string(rate));
            Localization::shared().setPreference(language);
            r.bytesInPerSecond = r.bytesOutPerSecond = rate;
            // Totals are the rate times 1e5. For example, 1e12 gives 1e17 bytes, which still fits
            // in a uint64_t.
            r.totalBytesIn = r.totalBytesOut = std::uint64_t(rate * 1e5);
            PopoverView view(*h.coordinator, S::network, PopoverView::SurfaceKind::popover);
            view.show();
            h.coordinator->network().latest.set(r);
            announced(h);
            auto* scroll = view.sectionBody()->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
            EXPECT_EQ(testing::cutTexts(*scroll->widget()), std::vector<std::string>{});
        }
    // English is restored for the tests that follow, as above.
    Localization::shared().setPreference(Localization::Language::en);
}

// ---- System ----

TEST(SystemPage, RowsFollowWhatTheMachineReports) {
    Harness h;
    SystemInfo i;
    i.chipName = "Ryzen 7 7840U";
    i.architecture = SystemInfo::Architecture::x86_64;
    i.pCoreCount = 8;
    i.totalCores = 8;
    // 5100 MHz reads "5.10 GHz".
    i.pClusterMaxMHz = 5100;
    // 32 shifted left by 30 is 34359738368 bytes, shown as "32 GB".
    i.totalRAMBytes = 32ull << 30;
    // A speed of 0 counts as unknown and hides the speed row. Likewise, a fan count of 0 hides the
    // cooling card.
    i.ramSpeedMTps = 0;
    i.hasGPU = true;
    i.fanCount = 0;
    i.modelIdentifier = "21K5";
    i.modelFamily = "ThinkPad";
    h.coordinator->systemInfo().info.set(i);
    auto page = showPage<SystemInfoSection>(h);
    EXPECT_EQ(row(page.get(), "systemArchitectureRow").second, "x86-64");
    EXPECT_EQ(row(page.get(), "systemCoresRow").second, "8");
    // With no efficiency cores, the cluster row is labelled plainly "Max". Once E cores exist
    // below, it becomes "P-cluster max" and the core count splits by kind.
    EXPECT_EQ(row(page.get(), "systemPClusterRow"), std::make_pair(std::string("Max"), std::string("5.10 GHz")));
    EXPECT_FALSE(shown(page.get(), "systemEClusterRow"));
    EXPECT_EQ(row(page.get(), "systemMemorySizeRow").second, "32 GB");
    EXPECT_FALSE(shown(page.get(), "systemMemorySpeedRow"));
    EXPECT_FALSE(shown(page.get(), "systemMemoryTypeRow"));
    // A graphics name that could not be read is missing, not guessed.
    EXPECT_EQ(row(page.get(), "systemGPUModelRow").second, kDash);
    EXPECT_FALSE(shown(page.get(), "systemBatteryCard"));
    EXPECT_FALSE(shown(page.get(), "systemCoolingCard"));
    EXPECT_EQ(row(page.get(), "systemIdentifierRow").second, "21K5");

    i.eCoreCount = 4;
    i.totalCores = 12;
    i.ramSpeedMTps = 6400;
    // hasGPU false hides the whole GPU card, whereas true with no model name shows the dash row
    // above.
    i.hasGPU = false;
    i.hasBattery = true;
    i.batteryCycleCount = 3;
    i.fanCount = 2;
    h.coordinator->systemInfo().info.set(i);
    // A battery temperature of 30.5 °C is shown as "31 °C". No design capacity was set, so the
    // design capacity row stays hidden.
    h.coordinator->temperature().latest.set(TemperatureReading{std::nullopt, 30.5, {}});
    announced(h);
    EXPECT_EQ(row(page.get(), "systemCoresRow").second, "8 Performance \u00B7 4 Efficiency");
    EXPECT_EQ(row(page.get(), "systemPClusterRow").first, "P-cluster max");
    EXPECT_EQ(row(page.get(), "systemMemorySpeedRow").second, "6400 MT/s");
    EXPECT_FALSE(shown(page.get(), "systemGPUCard"));
    EXPECT_EQ(row(page.get(), "systemBatteryTemperatureRow").second, "31 \u00B0C");
    EXPECT_FALSE(shown(page.get(), "systemDesignCapacityRow"));
    EXPECT_EQ(row(page.get(), "systemFansRow").second, "2");
}

// A model the machine does not name is said in the interface language; a value takes the
// room of its row and keeps to one line where it fits, never breaking inside a word.
TEST(SystemPage, UnknownModelInTheInterfaceLanguageAndValuesOnOneLine) {
    Harness h;
    SystemInfo i;
    i.chipName = "Apple M3 Pro";
    i.pCoreCount = 6;
    i.eCoreCount = 4;
    i.totalCores = 10;
    // kUnknown in the model identifier is shown as a word in the interface language, not as the
    // raw value.
    i.modelIdentifier = std::string(SystemInfo::kUnknown);
    i.modelFamily = "MacBook Pro (14-inch, 2023)";
    h.coordinator->systemInfo().info.set(i);
    // The page is sized to the real popover frame width, so wrapping is judged at the width users
    // see.
    const int width = PopoverView::frameSize(PopoverView::SurfaceKind::popover).width();
    Localization::shared().setPreference(Localization::Language::de);
    // This page is temporary and is destroyed at the end of the statement, before the English page
    // is built.
    EXPECT_EQ(row(showPage<SystemInfoSection>(h, width).get(), "systemIdentifierRow").second, "Unbekannt");
    Localization::shared().setPreference(Localization::Language::en);
    auto page = showPage<SystemInfoSection>(h, width);
    EXPECT_EQ(row(page.get(), "systemIdentifierRow").second, "Unknown");
    for (const char* name : {"systemCoresRow", "systemFamilyRow"}) {
        auto* value = page->findChild<QWidget*>(name)->findChild<QLabel*>("rowValue");
        // A value label exactly one line high has not wrapped, and the text is printed to show
        // which value broke.
        EXPECT_EQ(value->height(), value->fontMetrics().height()) << name << ": " << value->text().toStdString();
    }
    EXPECT_EQ(testing::cutTexts(*page), std::vector<std::string>{});
}

}  // namespace
}  // namespace vtl
