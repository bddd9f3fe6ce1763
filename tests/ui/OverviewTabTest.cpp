// The overview page: its formatters and colour cues, the pressure banner driven by the
// simulated machine's pressure, the charts block and the "Now" list.
#include <gtest/gtest.h>

#include <QLabel>

#include <limits>

#include "Views/Popover/Overview/OverviewTab.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/PressureBanner.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"
#include "platform/sim/SimulatedMemoryPressure.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;
using Pressure = MemoryStats::Pressure;
// The text a row in the "Now" list shows in place of a missing reading; the last overview test
// compares the fixed rows against it.
constexpr const char* kDash = "\u2014";
// A NaN load must fall back to the primary colour, the same as having no reading at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^30 bytes; the target process in the last overview test holds two of these and must be listed
// as "2.0 GB".
constexpr std::uint64_t GiB = 1073741824;

TEST(OverviewTints, LoadMemoryAndTemperatureSteps) {
    testing::qtApp();
    const QColor& primary = VTLTheme::primaryText();
    // Each pair is an input and its expected colour. 0.69 stays primary while 0.7 turns yellow, so
    // each step begins at its own value, inclusive.
    const std::pair<std::optional<double>, QColor> load[] = {{std::nullopt, primary},   {0.69, primary},
                                                             {0.7, VTLTheme::yellow()}, {0.85, VTLTheme::orange()},
                                                             {0.95, VTLTheme::red()},   {kNaN, primary}};
    // On a failure the input is printed, as -1 when there is no reading.
    for (const auto& [f, c] : load) EXPECT_EQ(OverviewTab::loadTint(f), c) << (f ? *f : -1);

    // Builds a reading with only used and total bytes set, so the tint can depend only on their
    // ratio.
    auto reading = [](std::uint64_t used, std::uint64_t total) {
        MemoryStats m;
        m.usedBytes = used;
        m.totalBytes = total;
        return std::optional(m);
    };
    EXPECT_EQ(OverviewTab::memoryTint(std::nullopt), primary);
    // A zero total must give the primary colour, as no reading does.
    EXPECT_EQ(OverviewTab::memoryTint(reading(5, 0)), primary);
    // 64 of 100 stays primary and 65 of 100 turns yellow, so the first memory step sits at 65%.
    EXPECT_EQ(OverviewTab::memoryTint(reading(64, 100)), primary);
    EXPECT_EQ(OverviewTab::memoryTint(reading(65, 100)), VTLTheme::yellow());
    EXPECT_EQ(OverviewTab::memoryTint(reading(80, 100)), VTLTheme::orange());
    EXPECT_EQ(OverviewTab::memoryTint(reading(90, 100)), VTLTheme::red());
    // Used above total (150 of 100) is still red, so readings past 100% stay at the top step.
    EXPECT_EQ(OverviewTab::memoryTint(reading(150, 100)), VTLTheme::red());

    // The cue uses the value before it is rounded for the text.
    const std::pair<std::optional<double>, QColor> temps[] = {{std::nullopt, VTLTheme::secondaryText()},
                                                              {54.6, VTLTheme::green()},
                                                              {55, VTLTheme::yellow()},
                                                              {75, VTLTheme::orange()},
                                                              {90, VTLTheme::red()}};
    // 54.6 lies just under the 55 step, so it must stay green.
    for (const auto& [t, c] : temps) EXPECT_EQ(OverviewTab::temperatureTint(t), c);
}

// Each test gets a harness that has ticked twice, then an overview page sized 360 by 500, shown,
// with one publish so readings are already on screen.
struct OverviewOnScreen : ::testing::Test {
    Harness h;
    std::unique_ptr<OverviewTab> page;

    void SetUp() override {
        h.ticks(2);
        page = std::make_unique<OverviewTab>(*h.coordinator);
        page->resize(360, 500);
        page->show();
        publish();
    }
    // Settles pending work, moves the virtual clock on by the coordinator's bridge throttle and
    // settles again, so anything held back for that throttle reaches the page before the test
    // looks.
    void publish() {
        h.vr.settle();
        h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        h.vr.settle();
    }
    // The labels of the "Now" rows on screen, top to bottom.
    std::vector<std::string> nowLabels() {
        std::vector<std::string> out;
        QWidget* list = page->findChild<QWidget*>(QStringLiteral("overviewNow"));
        for (auto* l : list->findChildren<QLabel*>(QStringLiteral("rowLabel")))
            if (l->isVisibleTo(page.get())) out.push_back(l->text().toStdString());
        return out;
    }
    // The harness's pressure source must be the simulated one; a dynamic_cast to a reference
    // throws std::bad_cast if it is not.
    sim::SimulatedMemoryPressure& pressure() {
        return dynamic_cast<sim::SimulatedMemoryPressure&>(*h.vr.platform->pressure);
    }
};

// The banner starts hidden at normal pressure. Warning shows it with its title, critical raises
// its level (tinted red), normal hides it again; each change needs a publish before it is checked.
TEST_F(OverviewOnScreen, PressureBannerFollowsTheSimulatedMachine) {
    auto* banner = page->findChild<PressureBanner*>();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisibleTo(page.get()));
    pressure().send(MemoryPressureSource::warning);
    publish();
    EXPECT_TRUE(banner->isVisibleTo(page.get()));
    EXPECT_EQ(banner->level(), Pressure::warning);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("pressureTitle"))->text().toStdString(),
              "Memory pressure: Warning");
    pressure().send(MemoryPressureSource::critical);
    publish();
    EXPECT_EQ(banner->level(), Pressure::critical);
    EXPECT_EQ(PressureBanner::tint(Pressure::critical), VTLTheme::red());
    pressure().send(MemoryPressureSource::normal);
    publish();
    EXPECT_FALSE(banner->isVisibleTo(page.get()));
}

TEST_F(OverviewOnScreen, ChartsShowOnlyWhatIsSwitchedOn) {
    auto* graphs = page->findChild<QWidget*>(QStringLiteral("overviewGraphs"));
    auto* divider = page->findChild<QWidget*>(QStringLiteral("overviewDivider"));
    // Switches off all five overview charts at once, so the next check starts from an empty block.
    auto off = [](DisplayPreferences& p) {
        p.graphsCPU = p.graphsPCore = p.graphsECore = p.graphsGPU = p.graphsMemory = false;
    };
    h.setPreferences(off);
    publish();
    EXPECT_FALSE(graphs->isVisibleTo(page.get()));
    EXPECT_FALSE(divider->isVisibleTo(page.get()));
    // Only the GPU chart, on a machine whose GPU cannot be read: no block either.
    h.coordinator->gpu().isAvailable.set(false);
    h.setPreferences([&](DisplayPreferences& p) { p.graphsGPU = true; });
    publish();
    // The GPU chart alone does not count when the GPU cannot be read, so block and divider stay
    // hidden.
    EXPECT_FALSE(graphs->isVisibleTo(page.get()));
    h.setPreferences([&](DisplayPreferences& p) { p.graphsMemory = true; });
    publish();
    // Memory switched on shows block and divider, while the GPU chart inside stays hidden.
    EXPECT_TRUE(graphs->isVisibleTo(page.get()));
    EXPECT_TRUE(divider->isVisibleTo(page.get()));
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("overviewChartMemory"))->isVisibleTo(page.get()));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("overviewChartGPU"))->isVisibleTo(page.get()));
}

TEST_F(OverviewOnScreen, NowListFollowsTheLayoutAndReadings) {
    const auto& layout = h.coordinator->cpu().layout();
    ASSERT_TRUE(layout.has_value());
    auto labels = nowLabels();
    ASSERT_GE(labels.size(), 5u);
    EXPECT_EQ(labels[0], "CPU");
    // The core counts in the labels come from the detected CPU layout, not from fixed text.
    EXPECT_EQ(labels[1], fmt::format("P-cores ({})", layout->pCoreCount));
    EXPECT_EQ(labels[2], fmt::format("E-cores ({})", layout->eCoreCount));
    EXPECT_EQ(std::vector<std::string>(labels.end() - 3, labels.end()),
              (std::vector<std::string>{"Temperature", "Memory used", "Swap"}));

    // Without readings the fixed rows stay and show dashes.
    h.coordinator->cancelRefreshTask();
    // With refreshes cancelled just above, these cleared readings stay in place until the rows are
    // read.
    h.coordinator->memory().latest.set(std::nullopt);
    h.coordinator->temperature().latest.set(std::nullopt);
    h.coordinator->gpu().isAvailable.set(false);
    publish();
    labels = nowLabels();
    // The GPU row goes away entirely when the GPU is unavailable, unlike the fixed rows below.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "GPU"), 0);
    QWidget* list = page->findChild<QWidget*>(QStringLiteral("overviewNow"));
    // Each fixed row is found by its name, and its value label must hold the dash.
    for (const char* row : {"nowTemperature", "nowMemory", "nowSwap"})
        EXPECT_EQ(list->findChild<QWidget*>(QString::fromLatin1(row))
                      ->findChild<QLabel*>(QStringLiteral("rowValue"))
                      ->text()
                      .toStdString(),
                  kDash)
            << row;
}

TEST_F(OverviewOnScreen, TargetsAreListedAsPlainText) {
    // The snapshot carries the uid of the user running the test, so it is one of that user's own
    // processes.
    const std::uint32_t me = ::getuid();
    ProcessSnapshot p{.pid = 5151,
                      .name = "<b>bold</b>",
                      .executablePath = "/home/u/bold",
                      .uid = me,
                      .residentMemoryBytes = 2 * GiB};
    h.coordinator->processes().processes.set({p});
    // Targets are checked under warning pressure, the state in which the banner is shown.
    pressure().send(MemoryPressureSource::warning);
    publish();
    auto names = page->findChildren<ElidedLabel*>(QStringLiteral("targetName"));
    ASSERT_EQ(names.size(), 1);
    // The name keeps its markup as written, and the plain text format stops Qt from drawing it as
    // bold.
    EXPECT_EQ(names[0]->fullText().toStdString(), "<b>bold</b>");
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    // 2 * GiB is shown with one decimal as "2.0 GB".
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("targetSize"))->text().toStdString(), "2.0 GB");
}

}  // namespace
}  // namespace vtl

namespace vtl {
namespace {

// Every symbol the overview, the memory page and the hog panel draw is in the table.
TEST(PageSymbols, EveryNameThePagesUseIsKnown) {
    // A failure prints the missing symbol name.
    for (const char* name :
         {"cpu", "p.circle", "e.circle", "waveform.path.ecg", "display", "thermometer.variable", "memorychip",
          "arrow.triangle.swap", "exclamationmark.triangle.fill", "exclamationmark.circle", "circle", "wand.and.stars",
          "arrow.up.bin.fill", "checkmark.seal.fill", "xmark", "xmark.octagon.fill", "list.bullet.rectangle.portrait"})
        EXPECT_TRUE(SymbolImage::isKnown(name)) << name;
}

}  // namespace
}  // namespace vtl
