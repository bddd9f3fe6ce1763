// What the pages, the strip and the mini widget show of a reading that failed or stopped: no
// number, never 0 or the last figure. A /proc/diskstats that fails, in a copy of a machine's
// tree; and reads that hang on the application's workers, in virtual time: a few intervals
// after a read was asked for, every figure of its source is the dash (or its page's waiting
// card), and the next good read shows the figures again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include "Views/MenuBarStripView.h"
#include "Views/MiniWidgetView.h"
#include "Views/Popover/Battery/BatterySection.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/Disk/DiskSection.h"
#include "Views/Popover/Fan/FanSection.h"
#include "Views/Popover/GPU/GPUSection.h"
#include "Views/Popover/Memory/MemorySection.h"
#include "Views/Popover/Network/NetworkSection.h"
#include "Views/Popover/Overview/OverviewTab.h"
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

// Turns on every tile of the strip with its live figure.
void everyTileLive(DisplayPreferences& p) {
    p.showCPU = p.showGPU = p.showMemory = p.showThermal = p.showDiskIO = p.showFan = true;
    p.menuBarLiveCPU = p.menuBarLiveGPU = p.menuBarLiveMemory = p.menuBarLiveTemp = p.menuBarLiveDisk =
        p.menuBarLiveFan = true;
    p.menuBarCompact = false;
}

// ---- A reading that fails ----

// /proc/diskstats failing (the kernel answers EIO): the disk page's rates and the strip's disk
// tile are the dash, not "0 B/s"; once the file reads again, figures again.
TEST(FailedReading, TheDiskPageAndTheStripShowTheDashWhileDiskstatsFails) {
    monitortest::TempRoot root(monitortest::fixture("sysroot-nvme"));
    const auto file = root.path / "proc/diskstats";
    const std::string good = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    testing::Harness h(root.path);
    h.setPreferences(everyTileLive);
    auto page = std::make_unique<DiskSection>(*h.coordinator);
    page->resize(360, 1400);
    page->show();
    auto figures = [&] {
        h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        h.vr.settle();
        return std::vector<std::string>{
            shownText(page.get(), "rate", "diskRead"), shownText(page.get(), "rate", "diskWrite"),
            MenuBarStripView::shownLabel("disk", MenuBarStripView::inputsFrom(*h.coordinator)).value_or("<none>")};
    };
    h.ticks(3);
    EXPECT_EQ(figures(), (std::vector<std::string>{"0 B/s", "0 B/s", "0K"})) << "the counters stand still";

    std::filesystem::remove(file);
    std::filesystem::create_symlink("/proc/self/mem", file);
    h.ticks(2);
    EXPECT_EQ(figures(), (std::vector<std::string>{kDash, kDash, kDash}));

    std::filesystem::remove(file);
    root.write("/proc/diskstats", good);
    h.ticks(1);
    EXPECT_EQ(figures(), (std::vector<std::string>{"0 B/s", "0 B/s", "0K"}));
    page.reset();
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
             return std::vector<std::string>{shownText(page, "cpuHero"), shownText(page, "usage", "cpuPCard"),
                                             nowRow(overview, "nowCPU"), t.strip("cpu"), t.mini().cpu};
         }},
        {"/proc/meminfo", &HungReadsTest::memoryGate,
         [](MetricsCoordinator& c) -> std::unique_ptr<QWidget> {
             return std::make_unique<MemorySection>(c, c.memoryPurge());
         },
         [&](HungReadsTest& t, QWidget* page, QWidget* overview) {
             return std::vector<std::string>{shownText(page, "memoryUsed"),
                                             shownText(page, "memoryShare"),
                                             shownText(page, "memoryAvailable"),
                                             nowRow(overview, "nowMemory"),
                                             t.strip("memory"),
                                             t.mini().ram};
         }},
        {"/proc/diskstats", &HungReadsTest::diskGate, make(std::type_identity<DiskSection>{}),
         [](HungReadsTest& t, QWidget* page, QWidget*) {
             return std::vector<std::string>{shownText(page, "rate", "diskRead"), shownText(page, "rate", "diskWrite"),
                                             t.strip("disk")};
         }},
        {"GPU statistics", &HungReadsTest::gpuGate, make(std::type_identity<GPUSection>{}),
         [&](HungReadsTest& t, QWidget* page, QWidget* overview) {
             return std::vector<std::string>{shownText(page, "gpuHero"), nowRow(overview, "nowGPU"), t.strip("gpu"),
                                             t.mini().gpu.value_or("<none>")};
         }},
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

        // The read comes back: the figures with it.
        gate.setOpen(true);
        ASSERT_TRUE(run(1500ms));
        for (const auto& figure : c.figures(*this, page.get(), overview.get()))
            EXPECT_TRUE(hasDigit(figure)) << "after the read is back: " << figure;
        page.reset();
        overview.reset();
        ASSERT_TRUE(settle());
    }
}

}  // namespace
}  // namespace vtl
