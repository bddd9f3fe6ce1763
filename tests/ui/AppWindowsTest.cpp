// The dashboard window and the mini widget offscreen: one dashboard window reused for each
// show, its visibility reports and its frame kept in the settings; the mini widget's card,
// its placement and the position it stores after a drag.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <limits>

#include "Controllers/DashboardWindowController.h"
#include "Controllers/MiniWidgetWindowController.h"
#include "Models/Format.h"
#include "Services/Coordinator/CoordinatorFactory.h"
#include "UiTestSupport.h"
#include "Views/MiniWidgetView.h"
#include "Views/PopoverView.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

struct WindowsTest : ::testing::Test {
    WindowsTest() : coordinator(makeMetricsCoordinator(env.rt, *env.platform, env.localization)) {}
    ~WindowsTest() override {
        coordinator->cancelRefreshTask();
        env.settle();
    }
    testing::VirtualRuntime env;
    std::unique_ptr<MetricsCoordinator> coordinator;
};

TEST_F(WindowsTest, OneDashboardWindowShowsTheLastRequestedSectionAndReportsItsVisibility) {
    DashboardWindowController dashboard(*coordinator, *env.platform->defaults);
    std::vector<bool> reports;
    dashboard.onVisibilityChange = [&](bool v) { reports.push_back(v); };

    dashboard.show(PopoverSection::cpu);
    DashboardWindow* window = dashboard.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantorel Dashboard"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dashboard.page()->surfaceKind(), PopoverView::SurfaceKind::dashboard);
    EXPECT_EQ(dashboard.page()->size(), QSize(460, 700));
    dashboard.show(PopoverSection::memory);
    EXPECT_EQ(dashboard.window(), window);
    EXPECT_EQ(dashboard.page()->selectedSection(), PopoverSection::memory);

    // Closing reports once and drops the page; the next show brings a fresh one.
    window->close();
    env.settle();
    EXPECT_EQ(dashboard.page(), nullptr);
    EXPECT_FALSE(window->isVisible());
    dashboard.show(PopoverSection::network);
    EXPECT_EQ(dashboard.window(), window);
    EXPECT_EQ(dashboard.page()->selectedSection(), PopoverSection::network);
    EXPECT_EQ(reports, (std::vector<bool>{true, true, false, true}));
}

// Without a frame of its own, the dashboard opens in the middle of the strip's monitor (the
// strip may have moved to a monitor that is not the primary one), and without a strip known in
// the middle of the primary screen.
TEST_F(WindowsTest, TheDashboardOpensOnTheStripsMonitor) {
    const QRect second(1280, 200, 1920, 880);
    for (const QRect& home : {second, QRect()}) {
        DashboardWindowController dashboard(*coordinator, *env.platform->defaults);
        dashboard.homeArea = [home] { return home; };
        dashboard.show(PopoverSection::overview);
        const QRect area = home.isEmpty() ? QGuiApplication::primaryScreen()->availableGeometry() : home;
        // In the middle, to the pixel that halving an even size leaves.
        EXPECT_LE((dashboard.window()->geometry().center() - area.center()).manhattanLength(), 2) << home.x();
        delete dashboard.window();
    }
}

TEST_F(WindowsTest, TheDashboardKeepsItsFrameAcrossRestarts) {
    const QRect frame(120, 90, 500, 720);
    {
        DashboardWindowController dashboard(*coordinator, *env.platform->defaults);
        dashboard.show(PopoverSection::overview);
        dashboard.window()->setGeometry(frame);
        dashboard.window()->close();
    }
    EXPECT_EQ(DashboardWindowController(*coordinator, *env.platform->defaults).storedFrame(), frame);
    {
        // Quitting with the window open keeps its frame too.
        DashboardWindowController dashboard(*coordinator, *env.platform->defaults);
        dashboard.show(PopoverSection::overview);
        EXPECT_EQ(dashboard.window()->geometry(), frame);
        dashboard.window()->setGeometry(frame.translated(30, 10));
    }
    EXPECT_EQ(DashboardWindowController(*coordinator, *env.platform->defaults).storedFrame(), frame.translated(30, 10));
    // A stored value of another shape is ignored.
    env.platform->defaults->set(DashboardWindowController::kFrameKey, "garbage");
    EXPECT_EQ(DashboardWindowController(*coordinator, *env.platform->defaults).storedFrame(), std::nullopt);
}

TEST(DashboardFrame, RestoredOnlyOntoAScreenThatExists) {
    const QList<QRect> screens{QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    struct Case {
        const char* what;
        std::optional<QRect> stored;
        bool restored;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false},
        {"on the first screen", QRect(100, 50, 460, 700), true},
        {"on the second screen", QRect(2000, 100, 600, 800), true},
        {"on a monitor that is gone", QRect(3400, 100, 460, 700), false},
        {"centre off every screen", QRect(-500, -600, 460, 700), false},
        {"smaller than the minimum", QRect(100, 50, 300, 400), false},
    };
    for (const Case& c : cases) {
        const auto got = DashboardWindowController::restorableFrame(c.stored, screens);
        EXPECT_EQ(got.has_value(), c.restored) << c.what;
        if (c.restored) {
            EXPECT_EQ(*got, *c.stored) << c.what;
        }
    }
}

TEST(MiniWidgetPlacement, StoredPositionIsClampedOntoAScreenAndNegativeMeansUnset) {
    const QList<QRect> screens{QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    const QSize size(220, 170);
    struct Case {
        const char* what;
        double x, y;
        QPoint expected;
    };
    const Case cases[] = {
        {"never moved: top-right of the main screen", -1, -1, QPoint(1280 - 220 - 20, 40)},
        {"a negative coordinate counts as unset", -30, 200, QPoint(1280 - 220 - 20, 40)},
        {"where it was left", 300, 400, QPoint(300, 400)},
        {"on the second screen", 2500, 600, QPoint(2500, 600)},
        {"hanging off the bottom edge", 300, 790, QPoint(300, 800 - 170)},
        {"on a monitor that is gone", 4000, 300, QPoint(1280 + 1920 - 220, 300)},
        {"at the last coordinate a window can have", 32767, 32767, QPoint(1280 + 1920 - 220, 1080 - 170)},
        {"beyond any screen counts as unset", 1e308, 300, QPoint(1280 - 220 - 20, 40)},
        {"far left counts as unset", 300, -1e308, QPoint(1280 - 220 - 20, 40)},
        {"infinity counts as unset", std::numeric_limits<double>::infinity(), 300, QPoint(1280 - 220 - 20, 40)},
        {"not a number counts as unset", std::numeric_limits<double>::quiet_NaN(), 300, QPoint(1280 - 220 - 20, 40)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MiniWidgetWindowController::placement(c.x, c.y, size, screens), c.expected) << c.what;

    // Where the strip is known, never moved means below it, on its monitor, whatever the toolkit
    // says that monitor's free area is (with two monitors, their whole areas).
    const QRect strip(1280 + 0, 230, 1920, 24);  // the second monitor's, under its 30-px panel
    EXPECT_EQ(MiniWidgetWindowController::placement(-1, -1, size, screens, strip), QPoint(1280 + 1920 - 220 - 20, 294));
    EXPECT_EQ(MiniWidgetWindowController::placement(300, 400, size, screens, strip), QPoint(300, 400))
        << "where it was left stays";
}

// The mini widget in its own place follows the strip as the desktop moves it (a panel grows,
// the strip goes to another monitor), clear of it each time; once dragged it stays where it was
// left.
TEST_F(WindowsTest, MiniWidgetKeepsClearOfTheStripUntilDragged) {
    MiniWidgetWindowController mini(*coordinator, env.rt);
    mini.followStrip(QRect(0, 27, 1280, 24));
    mini.show();
    MiniWidgetWindow* window = mini.window();
    ASSERT_NE(window, nullptr);
    const auto clearOf = [&](const QRect& strip) {
        const QRect frame = window->frameGeometry();
        return !frame.intersects(strip) && frame.top() == strip.bottom() + 1 + 40 &&
               frame.right() == strip.right() - 20;
    };
    EXPECT_TRUE(clearOf(QRect(0, 27, 1280, 24))) << window->x() << "," << window->y();
    for (const QRect& strip : {QRect(0, 60, 1280, 24), QRect(1280, 230, 1920, 24), QRect(0, 27, 1280, 24)}) {
        mini.followStrip(strip);
        EXPECT_TRUE(clearOf(strip)) << strip.y() << ": " << window->x() << "," << window->y();
    }
    mini.windowDidMove(QPoint(400, 500));
    window->move(400, 500);
    mini.followStrip(QRect(0, 90, 1280, 24));
    EXPECT_EQ(window->pos(), QPoint(400, 500));
}

TEST_F(WindowsTest, MiniWidgetCardShowsLiveValuesAndTheTimeOfTheNewestReading) {
    // Before any reading: dashes, the current time, the chips with their counts.
    auto before = MiniWidgetView::content(*coordinator, env.clock.wallNow());
    EXPECT_EQ(before.cpu, "\u2014");
    EXPECT_EQ(before.ram, "\u2014");
    EXPECT_EQ(before.timestamp, format::timeOfDay(env.clock.wallNow()));
    ASSERT_TRUE(before.chips.has_value());  // the simulated Mac has P and E clusters
    EXPECT_EQ(before.chips->p, "\u2014");
    const auto& layout = *coordinator->cpu().layout();
    EXPECT_EQ(before.chips->counts, fmt::format("{}P \u00B7 {}E", layout.pCoreCount, layout.eCoreCount));

    coordinator->start();
    env.exec.advance(std::chrono::seconds(3));
    env.settle();
    const auto after = MiniWidgetView::content(*coordinator, env.clock.wallNow() + std::chrono::hours(1));
    ASSERT_TRUE(coordinator->cpu().latest.value().has_value());
    EXPECT_NE(after.cpu, "\u2014");
    EXPECT_NE(after.ram, "\u2014");
    EXPECT_EQ(after.timestamp, format::timeOfDay(coordinator->cpu().latest.value()->timestamp));

    // Without a GPU the row goes.
    coordinator->gpu().isAvailable.set(false);
    EXPECT_FALSE(MiniWidgetView::content(*coordinator, env.clock.wallNow()).gpu.has_value());
    coordinator->gpu().isAvailable.set(true);
    EXPECT_TRUE(MiniWidgetView::content(*coordinator, env.clock.wallNow()).gpu.has_value());
}

// A new memory reading repaints the RAM row alone, and what is on screen then is what a fresh
// drawing of the card shows.
TEST_F(WindowsTest, MiniWidgetRepaintsOnlyTheRowThatChanged) {
    coordinator->start();
    env.exec.advance(std::chrono::seconds(3));
    env.settle();
    MiniWidgetView view(*coordinator, env.clock, 16);
    view.show();
    env.settle();
    testing::PaintedRegion recorder(view);
    const QRegion& painted = recorder.region();

    MemoryStats memory = *coordinator->memory().latest.value();
    memory.usedBytes = memory.usedBytes / 2 + 12345;
    coordinator->memory().latest.set(memory);
    view.refresh();
    env.settle();
    ASSERT_NE(view.shown().ram, "\u2014");
    ASSERT_FALSE(painted.isEmpty());
    // One row: as high as the value's font, well below the card's header.
    EXPECT_LE(painted.boundingRect().height(), QFontMetrics(VTLTheme::font(18, QFont::DemiBold)).height() + 1);
    EXPECT_GT(painted.boundingRect().top(), view.cardRect().top() + 40);
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, fresh);
}

TEST_F(WindowsTest, MiniWidgetFloatsWithoutTakingTheFocusAndStoresWhereADragEnds) {
    MiniWidgetWindowController mini(*coordinator, env.rt);
    mini.show();
    MiniWidgetWindow* window = mini.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantorel Mini Widget"));
    const auto flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint) << "off X11 the toolkit keeps it on top";
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // Given the focus, the card has the keyboard, and a screen reader reads every figure it
    // shows, as it shows it.
    EXPECT_FALSE(flags & Qt::WindowDoesNotAcceptFocus);
    QApplication::setActiveWindow(window);
    EXPECT_EQ(QApplication::focusWidget(), window->view());
    coordinator->start();
    env.exec.advance(std::chrono::seconds(3));
    env.settle();
    window->view()->refresh();
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(window->view());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->state().focusable);
    EXPECT_TRUE(card->state().focused);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Live"));
    const MiniWidgetView::Content& shown = window->view()->shown();
    ASSERT_TRUE(shown.chips && shown.gpu);
    const QString figures = card->text(QAccessible::Description);
    for (const std::string& figure :
         {"CPU " + shown.cpu, "P " + shown.chips->p, shown.chips->counts, "GPU " + *shown.gpu, "RAM " + shown.ram,
          "CPU Temp " + shown.cpuTemp, shown.timestamp})
        EXPECT_TRUE(figures.contains(QString::fromStdString(figure))) << figure << " in " << figures.toStdString();
    EXPECT_NE(shown.cpu, "\u2014");
    EXPECT_EQ(window->view()->cardRect().width(), MiniWidgetView::kCardWidth);
    // Offscreen there is no compositor: the window is cut to the card's rounded shape.
    EXPECT_FALSE(window->isComposited());
    EXPECT_FALSE(window->mask().isEmpty());
    EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window->mask().contains(window->view()->cardRect().center()));
    // A second show keeps the one panel.
    mini.show();
    EXPECT_EQ(mini.window(), window);

    const QPoint start = window->pos();
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(80, 60));
    QTest::mouseMove(window, QPoint(30, 30));
    EXPECT_EQ(coordinator->preferences.value().miniWidgetX, -1.0) << "stored only when the drag ends";
    int changes = 0;
    auto counted = coordinator->preferences.subscribe([&](const auto&) { ++changes; });
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(changes, 1) << "both coordinates in one change, so one save";
    counted.cancel();
    EXPECT_EQ(window->pos(), start - QPoint(50, 30));
    EXPECT_EQ(coordinator->preferences.value().miniWidgetX, start.x() - 50);
    EXPECT_EQ(coordinator->preferences.value().miniWidgetY, start.y() - 30);

    mini.close();
    EXPECT_FALSE(mini.hasPanel());
    mini.show();
    EXPECT_EQ(mini.window()->pos(), start - QPoint(50, 30));
}

}  // namespace
}  // namespace vtl
