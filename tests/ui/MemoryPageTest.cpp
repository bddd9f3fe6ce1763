// The memory page: its formatters, the composition bar, the summary, the pressure banner, the
// purge card through the purge service with a fake helper, and the top consumers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <limits>

#include "Views/ActivitySpinner.h"
#include "Views/Popover/Memory/MemoryCompositionBar.h"
#include "Views/Popover/Memory/MemorySection.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/PressureBanner.h"
#include "Views/Popover/Parts/ProminentButton.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;
using Pressure = MemoryStats::Pressure;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;
constexpr const char* kDash = "\u2014";

std::string text(QWidget& page, const char* name) {
    auto* label = page.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    if (!label) return {};
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) return elided->fullText().toStdString();
    return label->text().toStdString();
}

TEST(MemoryShares, AvailableUsedAndConsumerShares) {
    EXPECT_EQ(MemorySection::availableBytes(10 * GiB, 16 * GiB), 6 * GiB);
    EXPECT_EQ(MemorySection::availableBytes(17 * GiB, 16 * GiB), 0u);
    EXPECT_EQ(MemorySection::usedPercent(10 * GiB, 16 * GiB), 63);  // 62.5 away from zero
    EXPECT_EQ(MemorySection::usedPercent(20 * GiB, 16 * GiB), 125);
    EXPECT_EQ(MemorySection::usedPercent(1, 0), std::nullopt);
    EXPECT_EQ(MemorySection::usedPercent(std::numeric_limits<std::uint64_t>::max(), 1), std::nullopt);

    EXPECT_EQ(MemorySection::consumerFraction(2 * GiB, 16 * GiB), 0.125);
    EXPECT_EQ(MemorySection::consumerFraction(32 * GiB, 16 * GiB), 1.0);
    EXPECT_EQ(MemorySection::consumerFraction(GiB, 0), 0.0);
}

TEST(MemoryFormatters, TheTotalIsPutInAsTextNeverReadAsAFormat) {
    EXPECT_EQ(MemorySection::ofTotalText("of %@", 16 * GiB), "of 16.0 GB");
    EXPECT_EQ(MemorySection::ofTotalText("von %@", 16 * GiB), "von 16.0 GB");
    // Directives of any format language stay as they are; only the placeholder is replaced.
    EXPECT_EQ(MemorySection::ofTotalText("%s %n {} %1 of %@", GiB), "%s %n {} %1 of 1.0 GB");
    EXPECT_EQ(MemorySection::ofTotalText("%@ / %@", GiB), "1.0 GB / 1.0 GB");
    EXPECT_EQ(MemorySection::ofTotalText("total", GiB), "total");
}

TEST(MemoryPurgeResult, ColourSymbolAndTexts) {
    testing::qtApp();
    Localization::shared().setPreference(Localization::Language::en);
    using R = MemoryPurgeService::PurgeResult;
    struct Case {
        R result;
        bool grew;
        std::string title;
        const char* symbol;
        QColor color;
    };
    const Case cases[] = {
        {{8 * GiB, 8 * GiB - 512 * MiB, 1.24}, false, "Freed: 512 MB", "checkmark.seal.fill", VTLTheme::green()},
        {{8 * GiB, 8 * GiB - MiB, 1}, false, "Freed: 1 MB", "checkmark.seal.fill", VTLTheme::green()},
        {{8 * GiB, 8 * GiB - MiB + 1, 1}, false, "Freed: 1 MB", "checkmark.seal.fill", VTLTheme::secondaryText()},
        {{8 * GiB, 8 * GiB, 1}, false, "Freed: 0 MB", "checkmark.seal.fill", VTLTheme::secondaryText()},
        {{8 * GiB, 8 * GiB + 2 * MiB, 1},
         true,
         "Usage grew during the operation: +2 MB",
         "exclamationmark.triangle.fill",
         VTLTheme::orange()},
        {{8 * GiB, 8 * GiB + 1536 * MiB, 1},
         true,
         "Usage grew during the operation: +1.5 GB",
         "exclamationmark.triangle.fill",
         VTLTheme::orange()},
        // Counts beyond the signed range are held at its end, never wrapped.
        {{std::numeric_limits<std::uint64_t>::max(), 0, 1},
         false,
         "Freed: 8589934592.0 GB",
         "checkmark.seal.fill",
         VTLTheme::green()},
    };
    for (const auto& c : cases) {
        const auto v = MemorySection::resultView(c.result);
        EXPECT_EQ(v.grew, c.grew) << c.title;
        EXPECT_EQ(v.title, c.title);
        EXPECT_STREQ(v.symbol, c.symbol) << c.title;
        EXPECT_EQ(v.color, c.color) << c.title;
    }
    EXPECT_EQ(MemorySection::resultView(cases[0].result).detail, "8.0 GB \u2192 7.5 GB  \u00B7  1.2 s");
}

TEST(MemoryCompositionBar, SegmentsFollowTheParts) {
    testing::qtApp();
    using P = MemoryCompositionBar::Parts;
    const auto& t = MemoryCompositionBar::segmentTints();
    // A part of 0 has no segment at all; the rest of the bar is the track.
    auto s = MemoryCompositionBar::segments(P{4 * GiB, 2 * GiB, 2 * GiB, 0, 8 * GiB, 16 * GiB});
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], (MemoryCompositionBar::Segment{0.25, t.wired}));
    EXPECT_EQ(s[1], (MemoryCompositionBar::Segment{0.125, t.active}));
    EXPECT_EQ(s[2], (MemoryCompositionBar::Segment{0.125, t.compressed}));
    EXPECT_EQ(s[3], (MemoryCompositionBar::Segment{0.5, t.free}));
    EXPECT_EQ(MemoryCompositionBar::accessibilityDescription(P{4 * GiB, 2 * GiB, 2 * GiB, 0, 8 * GiB, 16 * GiB}),
              "Speicher-Aufteilung: 50 Prozent belegt.");
    EXPECT_EQ(MemoryCompositionBar::accessibilityDescription(P{5 * GiB, 0, 0, 0, 0, 8 * GiB}),
              "Speicher-Aufteilung: 63 Prozent belegt.");
    EXPECT_TRUE(MemoryCompositionBar::segments(P{GiB, GiB, GiB, GiB, GiB, 0}).empty());
    EXPECT_EQ(MemoryCompositionBar::accessibilityDescription(P{GiB, GiB, 0, 0, 0, 0}),
              "Speicher-Aufteilung wird gesammelt.");
    // Parts far beyond the total neither wrap nor stop the program.
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_NE(MemoryCompositionBar::accessibilityDescription(P{max, max, max, 0, 0, 1}).find("Prozent belegt."),
              std::string::npos);
    EXPECT_EQ(MemoryCompositionBar::segmentWidth(0.5, 200), 100);
    EXPECT_EQ(MemoryCompositionBar::segmentWidth(std::numeric_limits<double>::quiet_NaN(), 200), 0);
    EXPECT_EQ(MemoryCompositionBar::segmentWidth(-0.1, 200), 0);
}

TEST(MemoryCompositionBar, DrawsItsPartsAndLeavesTheRestToTheTrack) {
    testing::qtApp();
    MemoryCompositionBar bar;
    bar.resize(200, 12);
    // Parts adding up to 90 %: the last tenth shows the track.
    bar.setParts({90 * MiB, 0, 0, 0, 0, 100 * MiB});
    const QImage img = bar.grab().toImage();
    const QColor filled = img.pixelColor(100, 6);
    const QColor track = img.pixelColor(190, 6);
    EXPECT_GT(filled.redF(), 0.8) << "the wired tint is a warm orange";
    EXPECT_LT(track.redF(), 0.4);
    EXPECT_EQ(bar.accessibleName().toStdString(), "Speicher-Aufteilung: 90 Prozent belegt.");
}

// The purge helper: holds each run until the test ends it with an exit status.
class HeldAuthorization final : public Authorization {
  public:
    std::string toolPath() const override { return "/usr/libexec/vantorel/purge"; }
    void runTool(std::function<void(Outcome)> completion) override { pending = std::move(completion); }
    void finish(int status) {
        if (auto c = std::exchange(pending, nullptr)) c(Outcome{Outcome::Kind::exited, status, {}});
    }
    std::function<void(Outcome)> pending;
};

struct MemoryPage : ::testing::Test {
    Harness h;
    HeldAuthorization* auth = nullptr;
    std::unique_ptr<MemorySection> page;

    void SetUp() override {
        // The coordinator again, over the held helper.
        h.coordinator.reset();
        auto held = std::make_unique<HeldAuthorization>();
        auth = held.get();
        h.vr.platform->authorization = std::move(held);
        h.coordinator = makeMetricsCoordinator(h.vr.rt, *h.vr.platform, h.vr.localization);
        h.ticks(2);
        // The readings below are the test's own: no further tick replaces them.
        h.coordinator->cancelRefreshTask();
        page = std::make_unique<MemorySection>(*h.coordinator, h.coordinator->memoryPurge());
        page->resize(360, 500);
        page->show();
        h.vr.settle();
    }
    void TearDown() override { page.reset(); }
    // Lets the coordinator pass on what changed (it does so at most every 50 ms).
    void publish() {
        h.vr.settle();
        h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        h.vr.settle();
    }
    void setReading(std::optional<MemoryStats> m) {
        h.coordinator->memory().latest.set(std::move(m));
        publish();
    }
};

TEST_F(MemoryPage, SummaryOfAReading) {
    MemoryStats m;
    m.totalBytes = 16 * GiB;
    m.usedBytes = 10 * GiB;
    m.wiredBytes = 3 * GiB;
    m.activeBytes = 5 * GiB;
    m.compressedBytes = 2 * GiB;
    m.inactiveBytes = 512 * MiB;
    m.freeBytes = GiB;
    m.swapUsedBytes = 0;
    setReading(m);
    EXPECT_EQ(text(*page, "memoryUsed"), "10.0 GB");
    EXPECT_EQ(text(*page, "memoryShare"), "63%");
    EXPECT_EQ(text(*page, "memoryOfTotal"), "of 16.0 GB");
    EXPECT_EQ(text(*page, "memoryAvailable"), "6.0 GB");
    std::vector<std::string> cells;
    for (auto* v : page->findChildren<QLabel*>(QStringLiteral("cellValue"))) cells.push_back(v->text().toStdString());
    EXPECT_EQ(cells, (std::vector<std::string>{"3.0 GB", "5.0 GB", "2.0 GB", "512 MB", "1.0 GB", "0 MB"}));
    auto* bar = page->findChild<MemoryCompositionBar*>();
    EXPECT_EQ(bar->parts(), (MemoryCompositionBar::Parts{3 * GiB, 5 * GiB, 2 * GiB, 512 * MiB, GiB, 16 * GiB}));

    // A reading with a total of 0: no share, the waiting text, nothing available, an empty bar,
    // while the used figure and the grid keep the reading's values.
    m.totalBytes = 0;
    setReading(m);
    EXPECT_EQ(text(*page, "memoryShare"), kDash);
    EXPECT_EQ(text(*page, "memoryOfTotal"), "Collecting\u2026");
    EXPECT_EQ(text(*page, "memoryAvailable"), "0.0 GB");
    EXPECT_EQ(text(*page, "memoryUsed"), "10.0 GB");
    EXPECT_TRUE(MemoryCompositionBar::segments(bar->parts()).empty());

    // No reading (none yet, a read that failed or one out too long): the dash, never 0, and no
    // pressure level either.
    setReading(std::nullopt);
    EXPECT_EQ(text(*page, "memoryUsed"), kDash);
    EXPECT_EQ(text(*page, "memoryAvailable"), kDash);
    EXPECT_EQ(text(*page, "memoryShare"), kDash);
    EXPECT_EQ(text(*page, "pressurePill"), kDash);
    for (auto* v : page->findChildren<QLabel*>(QStringLiteral("cellValue"))) EXPECT_EQ(v->text().toStdString(), kDash);
}

TEST_F(MemoryPage, PillAndBannerFollowTheMonitorsPressure) {
    auto* banner = page->findChild<PressureBanner*>();
    ASSERT_NE(banner, nullptr);
    struct Case {
        Pressure level;
        bool banner;
        std::string pill;
        QColor color;
    };
    const Case cases[] = {
        {Pressure::warning, true, "Warning", VTLTheme::orange()},
        {Pressure::critical, true, "Critical", VTLTheme::red()},
        {Pressure::normal, false, "Normal", VTLTheme::green()},
    };
    for (const auto& c : cases) {
        // The reading says otherwise: the page follows the monitor's level.
        MemoryStats m;
        m.totalBytes = 8 * GiB;
        m.pressure = c.level == Pressure::normal ? Pressure::critical : Pressure::normal;
        h.coordinator->memory().latest.set(m);
        h.coordinator->memory().pressure.set(c.level);
        publish();
        EXPECT_EQ(banner->isVisibleTo(page.get()), c.banner);
        EXPECT_EQ(text(*page, "pressurePill"), c.pill);
        auto* pill = page->findChild<QLabel*>(QStringLiteral("pressurePill"));
        EXPECT_EQ(pill->palette().color(QPalette::WindowText), c.color);
        if (!c.banner) continue;
        EXPECT_EQ(banner->level(), c.level);
        EXPECT_EQ(text(*page, "pressureTitle"), "Memory pressure: " + c.pill);
        EXPECT_EQ(text(*page, "pressureAdvice"),
                  Localization::shared().string(c.level == Pressure::critical ? L10n::Key::memory_pressureCritical
                                                                              : L10n::Key::memory_pressureWarning));
        EXPECT_STREQ(PressureBanner::symbolName(c.level),
                     c.level == Pressure::critical ? "exclamationmark.triangle.fill" : "exclamationmark.circle");
    }
}

TEST_F(MemoryPage, ChartCardFollowsTheSwitch) {
    auto* card = page->findChild<QWidget*>(QStringLiteral("memoryChartCard"));
    h.setPreferences([](DisplayPreferences& p) { p.graphsMemory = true; });
    EXPECT_TRUE(card->isVisibleTo(page.get()));
    h.setPreferences([](DisplayPreferences& p) { p.graphsMemory = false; });
    EXPECT_FALSE(card->isVisibleTo(page.get()));
}

// The purge through the real service, with a held helper.
TEST_F(MemoryPage, PurgeRunShowsSpinnerThenResultAndErrorBanners) {
    auto* button = page->findChild<ProminentButton*>(QStringLiteral("purgeButton"));
    auto* result = page->findChild<QWidget*>(QStringLiteral("purgeResult"));
    auto* error = page->findChild<QWidget*>(QStringLiteral("purgeError"));
    ASSERT_TRUE(button && result && error);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isBusy());
    EXPECT_FALSE(result->isVisibleTo(page.get()));
    EXPECT_FALSE(error->isVisibleTo(page.get()));

    button->click();
    h.vr.settle();
    // While it runs the button cannot be pressed and spins.
    EXPECT_TRUE(h.coordinator->memoryPurge().isRunning.value());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isBusy());
    EXPECT_TRUE(button->spinner()->isSpinning());
    auth->finish(0);
    h.vr.exec.advance(MemoryPurgeService::kSettlePause);
    h.vr.settle();
    EXPECT_FALSE(h.coordinator->memoryPurge().isRunning.value());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isBusy());
    ASSERT_TRUE(h.coordinator->memoryPurge().lastResult.value().has_value());
    EXPECT_TRUE(result->isVisibleTo(page.get()));
    EXPECT_NE(text(*page, "purgeResultDetail").find(" \u2192 "), std::string::npos);

    // A failed run after a successful one: both banners; dismissing either closes both.
    button->click();
    h.vr.settle();
    auth->finish(1);
    h.vr.settle();
    h.vr.exec.advance(MemoryPurgeService::kSettlePause);
    h.vr.settle();
    EXPECT_TRUE(result->isVisibleTo(page.get()));
    EXPECT_TRUE(error->isVisibleTo(page.get()));
    EXPECT_EQ(text(*page, "purgeErrorText"), "purge endete mit Status 1.");
    error->findChild<QToolButton*>(QStringLiteral("dismiss"))->click();
    h.vr.settle();
    EXPECT_FALSE(result->isVisibleTo(page.get()));
    EXPECT_FALSE(error->isVisibleTo(page.get()));
    EXPECT_EQ(h.coordinator->memoryPurge().lastResult.value(), std::nullopt);
    // Both banners' close buttons are named in the interface language.
    for (QWidget* banner : {result, error})
        EXPECT_EQ(banner->findChild<QToolButton*>(QStringLiteral("dismiss"))->accessibleName().toStdString(),
                  Localization::shared().string(L10n::Key::memory_dismissMessage));
}

// Pressing a button never scrolls its page: the purge button takes focus with the click and is
// disabled while the purge runs, focus moves on, and the page stays where it is.
TEST_F(MemoryPage, PressingTheButtonLeavesThePageWhereItIs) {
    auto* button = page->findChild<ProminentButton*>(QStringLiteral("purgeButton"));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(button && scroll);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QApplication::setActiveWindow(page.get());
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    h.vr.settle();
    ASSERT_TRUE(h.coordinator->memoryPurge().isRunning.value());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    auth->finish(0);
    h.vr.exec.advance(MemoryPurgeService::kSettlePause);
    h.vr.settle();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    // With the outcome the keyboard is back on the button, which reads it, and the new message's
    // close button is the next stop.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_FALSE(button->accessibleDescription().isEmpty());
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(),
              page->findChild<QWidget*>(QStringLiteral("purgeResult"))->findChild<QToolButton*>(QStringLiteral("dismiss")));
}

TEST_F(MemoryPage, ConsumersWaitForAListThenShowTheLargestAsPlainText) {
    auto& processes = h.coordinator->processes();
    processes.processes.set({});
    processes.lastRefresh.set(std::nullopt);
    publish();
    EXPECT_EQ(text(*page, "consumersNote"), "Collecting\u2026");
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("consumersAge"))->isVisibleTo(page.get()));

    MemoryStats m;
    m.totalBytes = 4 * GiB;
    h.coordinator->memory().latest.set(m);
    const std::uint32_t me = ::getuid();
    ProcessSnapshot big{
        .pid = 4242, .name = "<b>big</b>", .executablePath = "/home/u/big", .uid = me, .residentMemoryBytes = 8 * GiB};
    ProcessSnapshot small{.pid = 4243,
                          .name = "sm\u202Eall\n",
                          .executablePath = "/home/u/small",
                          .uid = me,
                          .residentMemoryBytes = 300 * MiB};
    processes.processes.set({small, big});
    processes.lastRefresh.set(h.vr.rt.clock.continuousNow() - std::chrono::seconds(75));
    publish();
    EXPECT_EQ(text(*page, "consumersAge"), "vor 1 min");
    // The wall clock set back or forward ages the list by nothing.
    for (const auto jump : {-std::chrono::hours(1), std::chrono::hours(1)}) {
        h.vr.clock.setWall(h.vr.clock.wallNow() + jump);
        processes.processes.set({big, small});
        publish();
        EXPECT_EQ(text(*page, "consumersAge"), "vor 1 min") << jump.count() << " h";
    }
    processes.processes.set({small, big});
    publish();
    auto names = page->findChildren<ElidedLabel*>(QStringLiteral("consumerName"));
    ASSERT_GE(names.size(), 2);
    // Markup in a name is shown as the characters it is.
    EXPECT_EQ(names[0]->fullText().toStdString(), "<b>big</b>");
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(names[1]->fullText().toStdString(), "sm\\u202Eall\\n");
    auto bars = page->findChildren<UsageBar*>(QStringLiteral("consumerBar"));
    EXPECT_EQ(bars[0]->value(), 1.0);  // larger than the total: a full bar
    EXPECT_EQ(bars[1]->value(), MemorySection::consumerFraction(300 * MiB, 4 * GiB));
}

}  // namespace
}  // namespace vtl
