// What the pages, the strip and the mini widget show of a reading that failed or stopped: no
// number, never 0 or the last figure. A /proc/diskstats that fails, in a copy of a machine's
// tree; and reads that hang on the application's workers, in virtual time: a few intervals
// after a read was asked for, every figure of its source is the dash (or its page's waiting
// card), and the next good read shows the figures again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include "Views/MenuBarStripView.h"
#include "Views/AccessibleViews.h"
#include "Views/MiniWidgetView.h"
#include "Views/Popover/Battery/BatterySection.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/Disk/DiskSection.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/Popover/GPU/GPUSection.h"
#include "Views/Popover/Memory/MemorySection.h"
#include "Views/Popover/Network/NetworkSection.h"
#include "Views/Popover/Overview/OverviewTab.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/VTLHeroNumber.h"
#include "core/MonitorTestSupport.h"
#include "support/Gate.h"
#include "support/WaitFor.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
const std::string kDash = "\u2014";

// What a person reads of a figure: its text, or that it is not shown.
std::string shownText(QWidget* root, const char* name, const char* inside = nullptr) {
    if (inside) root = root->findChild<QWidget*>(QString::fromLatin1(inside));
    auto* w = root ? root->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    if (!w) return "<missing>";
    if (!w->isVisibleTo(w->window())) return "<hidden>";
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* hero = dynamic_cast<VTLHeroNumber*>(w)) return hero->text().toStdString();
    return "<not a figure>";
}
bool hasDigit(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// What a chart's header shows beside its title, and what a screen reader hears of it first
// ("Value 42%", before the window's minimum, average and maximum).
std::vector<std::string> chartHeadline(QWidget* root, const char* name) {
    auto* chart = root->findChild<MetricChartView*>(QString::fromLatin1(name));
    if (!chart) return {"<missing>"};
    if (!chart->isVisibleTo(chart->QWidget::window())) return {"<hidden>"};
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(chart);
    if (!spoken) return {"<not accessible>"};
    return {chart->headerValueText(),
            spoken->text(QAccessible::Description).section(QStringLiteral(", "), 0, 0).toStdString()};
}
// What a person sees of a usage bar (whether its tint is anywhere on it: even the 2-px stub
// of a 0) and what a screen reader hears of it.
struct BarSeen {
    bool filled;
    std::string spoken;
};
BarSeen barSeen(QWidget* root, const char* name) {
    auto* bar = root->findChild<UsageBar*>(QString::fromLatin1(name));
    if (!bar) return {false, "<missing>"};
    const QImage image = bar->grab().toImage();
    const QColor tint = bar->tint();
    bool filled = false;
    for (int y = 0; y < image.height() && !filled; ++y)
        for (int x = 0; x < image.width() && !filled; ++x) {
            const QColor at = image.pixelColor(x, y);
            const int distance = std::abs(at.red() - tint.red()) + std::abs(at.green() - tint.green()) +
                                 std::abs(at.blue() - tint.blue());
            filled = at.alpha() > 128 && distance < 60;
        }
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(bar);
    return {filled, spoken ? spoken->text(QAccessible::Name).toStdString() : "<not accessible>"};
}

// Turns on every tile of the strip with its live figure.
void everyTileLive(DisplayPreferences& p) {
    p.showCPU = p.showGPU = p.showMemory = p.showThermal = p.showDiskIO = p.showFan = true;
    p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = p.menuBarLiveDisk =
        p.menuBarLiveFan = true;
    p.menuBarCompact = false;
}

// ---- A reading that fails ----

// A kernel file failing (the kernel answers EIO): every figure of it on its page, the overview
// and the strip is the dash, not 0 and not the last figure (nor the last point of its chart);
// once the file reads again, figures again.
TEST(FailedReading, APageTheOverviewAndTheStripShowTheDashWhileTheirFileFails) {
    using Figures = std::function<std::vector<std::string>(MetricsCoordinator&, QWidget* page, QWidget* overview)>;
    struct Case {
        const char* file;
        std::function<std::unique_ptr<QWidget>(MetricsCoordinator&)> page;
        Figures figures;
        std::vector<std::string> before;  // exactly, where given; else each a figure
    };
    auto strip = [](MetricsCoordinator& c, std::string_view id) {
        return MenuBarStripView::shownLabel(id, MenuBarStripView::inputsFrom(c)).value_or("<none>");
    };
    const Case cases[] = {
        {"/proc/diskstats", [](MetricsCoordinator& c) -> std::unique_ptr<QWidget> {
             return std::make_unique<DiskSection>(c);
         },
         [&](MetricsCoordinator& c, QWidget* page, QWidget*) {
             return std::vector<std::string>{shownText(page, "rate", "diskRead"), shownText(page, "rate", "diskWrite"),
                                             strip(c, "disk")};
         },
         {"0 B/s", "0 B/s", "0K"}},  // the counters stand still
        {"/proc/meminfo",
         [](MetricsCoordinator& c) -> std::unique_ptr<QWidget> {
             return std::make_unique<MemorySection>(c, c.memoryPurge());
         },
         [&](MetricsCoordinator& c, QWidget* page, QWidget* overview) {
             std::vector<std::string> figures{shownText(page, "memoryUsed"), shownText(overview, "rowValue", "nowMemory"),
                                              strip(c, "memory")};
             for (const auto& [root, chart] : {std::pair{page, "memoryChart"}, {overview, "overviewChartMemory"}})
                 for (auto& text : chartHeadline(root, chart)) figures.push_back(std::move(text));
             return figures;
         },
         {}},
    };
    installAccessibleViews();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        monitortest::TempRoot root(monitortest::fixture("sysroot-nvme"));
        const auto file = root.path / std::string(c.file).substr(1);
        const std::string good = [&] {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        testing::Harness h(root.path);
        h.setPreferences(everyTileLive);
        auto page = c.page(*h.coordinator);
        auto overview = std::make_unique<OverviewTab>(*h.coordinator);
        for (QWidget* w : {page.get(), static_cast<QWidget*>(overview.get())}) {
            w->resize(360, 1400);
            w->show();
        }
        auto figures = [&] {
            h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
            h.vr.settle();
            return c.figures(*h.coordinator, page.get(), overview.get());
        };
        auto expectKnown = [&](const char* when) {
            const auto shown = figures();
            if (!c.before.empty()) {
                EXPECT_EQ(shown, c.before) << when;
                return;
            }
            for (const auto& figure : shown) EXPECT_TRUE(hasDigit(figure)) << when << ": " << figure;
        };
        h.ticks(3);
        expectKnown("before");

        std::filesystem::remove(file);
        std::filesystem::create_symlink("/proc/self/mem", file);
        h.ticks(2);
        for (const auto& figure : figures()) EXPECT_TRUE(figure == kDash || figure == "Value " + kDash) << figure;

        std::filesystem::remove(file);
        root.write(c.file, good);
        h.ticks(1);
        expectKnown("after");
        page.reset();
        overview.reset();
    }
}

// ---- Readings that stop ----

// The simulated machine with the reads of each source through a gate, on the application's
// workers (real threads), its loop running in the active mode in virtual time.
struct HungReadsTest : ::testing::Test {
    testing::TestRuntime base;
    ManualClock& clock = base.clock;
    ManualExecutor& exec = base.exec;
    ThreadWorkerPool pool{2, MetricsCoordinator::workerSpares(clock)};
    Runtime rt{exec, clock, pool, base.log};
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    testing::Gate cpuGate, memoryGate, diskGate, gpuGate, smcGate, networkGate, batteryGate;
    const testing::Gate* gates[7] = {&cpuGate, &memoryGate, &diskGate, &gpuGate, &smcGate, &networkGate, &batteryGate};
    std::unique_ptr<Platform> platform;
    std::unique_ptr<MetricsCoordinator> coordinator;

    void SetUp() override {
        testing::qtApp();
        Localization::shared().setPreference(Localization::Language::en);
        platform = makeSimulatedMac(rt);
        platform->isTestHost = true;
        platform->host = std::make_unique<testing::GatedHost>(std::move(platform->host), cpuGate, memoryGate);
        platform->network = std::make_unique<testing::GatedNetwork>(std::move(platform->network), networkGate);
        platform->smc = std::make_unique<testing::GatedSMC>(std::move(platform->smc), smcGate);
        testing::gateRegistryClass(*platform->registry, "IOBlockStorageDriver", diskGate);
        testing::gateRegistryClass(*platform->registry, "IOAccelerator", gpuGate);
        testing::gateRegistryClass(*platform->registry, "AppleSmartBattery", batteryGate);
        coordinator = makeMetricsCoordinator(rt, *platform, localization);
        coordinator->preferences.modify(everyTileLive);
        coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        for (const auto* g : gates) const_cast<testing::Gate*>(g)->setOpen(true);
        EXPECT_TRUE(testing::waitFor([&] { return quiet() && pool.outstanding() == 0; }, 10s,
                                     [] { std::this_thread::yield(); }));
        coordinator.reset();
        exec.runUntilIdle();
    }

    // Whatever can come back has: what runs is at a gate, what is queued waits for a spare.
    bool quiet() {
        QCoreApplication::processEvents();
        std::size_t held = 0;
        for (const auto* g : gates) held += g->waiting;
        const auto load = pool.load();
        return load.running == held && (load.queued == 0 || load.running == load.threads) && exec.runUntilIdle() == 0;
    }
    bool settle() {
        return testing::waitFor([&] { return quiet(); }, 10s, [] { std::this_thread::yield(); });
    }
    // Virtual time in quarter seconds, each read that can return returning in between.
    bool run(Duration span) {
        for (Duration passed{}; passed < span; passed += 250ms) {
            exec.advance(250ms);
            if (!settle()) return false;
        }
        return true;
    }

    std::string strip(std::string_view id) const {
        return MenuBarStripView::shownLabel(id, MenuBarStripView::inputsFrom(*coordinator)).value_or("<none>");
    }
    MiniWidgetView::Content mini() const { return MiniWidgetView::content(*coordinator, clock.wallNow()); }
};

TEST_F(HungReadsTest, AReadingNotRenewedForAFewIntervalsIsShownAsUnknownUntilTheNextGoodRead) {
    struct Case {
        const char* name;
        testing::Gate HungReadsTest::*gate;
        std::function<std::unique_ptr<QWidget>(MetricsCoordinator&)> page;
        // Every figure of the source that the page, the overview, the strip and the mini widget show.
        std::function<std::vector<std::string>(HungReadsTest&, QWidget* page, QWidget* overview)> figures;
        const char* bar = nullptr;  // the page's usage bar of the source
    };
    // The charts' headers too: their newest point is history once the reading is unknown.
    auto withCharts = [](std::vector<std::string> figures, std::initializer_list<std::pair<QWidget*, const char*>> charts) {
        for (const auto& [root, name] : charts)
            for (auto& text : chartHeadline(root, name)) figures.push_back(std::move(text));
        return figures;
    };
    auto make = [](auto tag) {
        return [](MetricsCoordinator& c) -> std::unique_ptr<QWidget> {
            return std::make_unique<typename decltype(tag)::type>(c);
        };
    };
    auto nowRow = [](QWidget* overview, const char* row) { return shownText(overview, "rowValue", row); };
    const Case cases[] = {
        {"/proc/stat", &HungReadsTest::cpuGate, make(std::type_identity<CPUSection>{}),
         [&](HungReadsTest& t, QWidget* page, QWidget* overview) {
             return withCharts({shownText(page, "cpuHero"), shownText(page, "usage", "cpuPCard"),
                                nowRow(overview, "nowCPU"), t.strip("cpu"), t.mini().cpu},
                               {{page, "cpuChartTotal"}, {overview, "overviewChartCPU"}});
         },
         "cpuTotalBar"},
        {"/proc/meminfo", &HungReadsTest::memoryGate,
         [](MetricsCoordinator& c) -> std::unique_ptr<QWidget> {
             return std::make_unique<MemorySection>(c, c.memoryPurge());
         },
         [&](HungReadsTest& t, QWidget* page, QWidget* overview) {
             return withCharts({shownText(page, "memoryUsed"), shownText(page, "memoryShare"),
                                shownText(page, "memoryAvailable"), nowRow(overview, "nowMemory"), t.strip("memory"),
                                t.mini().ram},
                               {{page, "memoryChart"}, {overview, "overviewChartMemory"}});
         }},
        {"/proc/diskstats", &HungReadsTest::diskGate, make(std::type_identity<DiskSection>{}),
         [](HungReadsTest& t, QWidget* page, QWidget*) {
             return std::vector<std::string>{shownText(page, "rate", "diskRead"), shownText(page, "rate", "diskWrite"),
                                             t.strip("disk")};
         }},
        {"GPU statistics", &HungReadsTest::gpuGate, make(std::type_identity<GPUSection>{}),
         [&](HungReadsTest& t, QWidget* page, QWidget* overview) {
             return withCharts({shownText(page, "gpuHero"), nowRow(overview, "nowGPU"), t.strip("gpu"),
                                t.mini().gpu.value_or("<none>")},
                               {{page, "gpuChart"}, {overview, "overviewChartGPU"}});
         },
         "gpuDeviceBar"},
        {"temperature sensors", &HungReadsTest::smcGate, make(std::type_identity<OverviewTab>{}),
         [&](HungReadsTest& t, QWidget*, QWidget* overview) {
             return std::vector<std::string>{nowRow(overview, "nowTemperature"), t.strip("thermal"), t.mini().cpuTemp};
         }},
        // The fans whose read hangs are still there: their cards stay, only the speeds go.
        {"fan speeds", &HungReadsTest::smcGate, make(std::type_identity<FanSection>{}),
         [](HungReadsTest& t, QWidget* page, QWidget*) {
             EXPECT_EQ(shownText(page, "fanPlaceholder"), "<hidden>");
             EXPECT_EQ(shownText(page, "name", "fanCard0"), "Fan 1");
             EXPECT_EQ(shownText(page, "name", "fanCard1"), "Fan 2");
             return std::vector<std::string>{shownText(page, "fanMaxRPM"),        shownText(page, "fanLoad"),
                                             shownText(page, "rpm", "fanCard0"), shownText(page, "rpm", "fanCard1"),
                                             t.strip("fan")};
         }},
        {"network interfaces", &HungReadsTest::networkGate, make(std::type_identity<NetworkSection>{}),
         [](HungReadsTest&, QWidget* page, QWidget*) {
             return std::vector<std::string>{shownText(page, "rate", "networkDown"),
                                             shownText(page, "rate", "networkUp")};
         }},
        {"battery controller", &HungReadsTest::batteryGate, make(std::type_identity<BatterySection>{}),
         [](HungReadsTest&, QWidget* page, QWidget*) {
             return std::vector<std::string>{shownText(page, "batteryHero")};
         }},
    };
    const auto unknown = [](const std::string& s) { return s == kDash || s == "<hidden>" || !hasDigit(s); };
    installAccessibleViews();
    // An unknown usage is no bar at all, not the stub of a 0; a screen reader hears the dash.
    auto expectBar = [](const Case& c, QWidget* page, bool known, const char* when) {
        if (!c.bar) return;
        const BarSeen seen = barSeen(page, c.bar);
        EXPECT_EQ(seen.filled, known) << when;
        if (known) {
            EXPECT_TRUE(hasDigit(seen.spoken)) << when << ": " << seen.spoken;
        } else {
            EXPECT_EQ(seen.spoken, kDash) << when;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Gate& gate = this->*c.gate;
        auto page = c.page(*coordinator);
        auto overview = std::make_unique<OverviewTab>(*coordinator);
        for (QWidget* w : {page.get(), static_cast<QWidget*>(overview.get())}) {
            w->resize(360, 1400);
            w->show();
        }
        ASSERT_TRUE(run(2s));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(hasDigit(figure) && figure != "<missing>") << "a figure before the hang: " << figure;
        expectBar(c, page.get(), true, "before the hang");

        // The next tick, within a second, asks for the read, which hangs. Two seconds on, the
        // last reading is still in time; after three intervals and the ticks' waits, it is not.
        gate.setOpen(false);
        ASSERT_TRUE(run(2s));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(hasDigit(figure)) << "not yet old: " << figure;
        ASSERT_TRUE(run(4s));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(unknown(figure)) << "a few intervals on: " << figure;
        ASSERT_TRUE(run(4s));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(unknown(figure)) << "and on: " << figure;
        expectBar(c, page.get(), false, "during the hang");

        // The read comes back: the figures with it.
        gate.setOpen(true);
        ASSERT_TRUE(run(1500ms));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(hasDigit(figure)) << "after the read is back: " << figure;
        expectBar(c, page.get(), true, "after the read is back");
        page.reset();
        overview.reset();
        ASSERT_TRUE(settle());
    }
}

}  // namespace
}  // namespace vtl
