// The menu-bar controller offscreen, in virtual time over the simulated Mac: clicks, the
// context menu, the popover and the polling mode, the mini widget switch, the first-run
// language picker and quitting.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "Controllers/MenuBarController.h"
#include "Controllers/MiniWidgetWindowController.h"
#include "UiTestSupport.h"
#include "Views/LanguagePickerView.h"
#include "Views/MenuBarStripView.h"
#include "Views/PopoverView.h"
#include "Views/SectionNavBar.h"
#include "platform/qt/StatusItem.h"

namespace vtl {
namespace {

using Mode = MetricsCoordinator::PollingMode;

class MenuBarControllerTest : public ::testing::Test {
  protected:
    void make(std::optional<DisplayPreferences> stored = std::nullopt) {
        if (stored) stored->save(*env.platform->defaults);
        controller = std::make_unique<MenuBarController>(env.rt, *env.platform, &env.localization);
        env.settle();
    }
    void TearDown() override {
        if (controller) {
            if (auto* m = controller->openContextMenu()) m->close();
            controller->popover().performClose();
            controller->coordinator().cancelRefreshTask();
        }
        env.settle();
        controller.reset();
        env.settle();
    }
    // Once what is queued has run: a mode that depends on the power source is set when its
    // answer is back from the worker.
    Mode mode() {
        env.settle();
        return controller->coordinator().pollingMode().value();
    }
    QStringList menuTitles() {
        std::unique_ptr<QMenu> menu(controller->buildContextMenu());
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
    static DisplayPreferences firstRunDone() {
        DisplayPreferences p;
        p.hasCompletedFirstRunLanguage = true;
        return p;
    }

    // After a quit no new tick starts, not even when the quitting application closes the popover.
    void expectNoTickAfterTheQuit() {
        const auto started = env.logSink->count("MetricsCoordinator started");
        controller->popover().performClose();
        env.settle();
        env.exec.advance(std::chrono::seconds(10));
        env.settle();
        EXPECT_EQ(env.logSink->count("MetricsCoordinator started"), started);
    }

    testing::VirtualRuntime env;
    std::unique_ptr<MenuBarController> controller;
};

TEST_F(MenuBarControllerTest, StartsSamplingWithTheStripInTheItem) {
    make(firstRunDone());
    EXPECT_EQ(mode(), Mode::background);
    EXPECT_TRUE(controller->coordinator().hasRefreshTask());
    EXPECT_TRUE(env.logSink->contains("MenuBarController initialized"));
    ASSERT_NE(controller->stripHostingView(), nullptr);
    EXPECT_EQ(controller->statusItem().contentView(), controller->stripHostingView());
    EXPECT_TRUE(controller->statusItem().isVisible());
    // The item is exactly as wide as the strip's content, and at least 24 px, once the labels
    // of the first readings have passed the sizer's throttle.
    env.exec.advance(StatusItemSizer::kThrottle);
    env.settle();
    const double expected = StatusItemSizer::itemWidth(controller->stripHostingView()->contentWidth());
    EXPECT_EQ(controller->statusItem().length(), int(expected));
    EXPECT_EQ(controller->statusItem().width(), int(expected));
    EXPECT_EQ(controller->popover().size(), QSize(360, 540));
}

// A tick's readings are taken into the strip together, after the turn that delivered them;
// the width the status item reads follows a reading at once all the same.
TEST_F(MenuBarControllerTest, TheStripTakesATicksReadingsTogetherAndItsWidthAtOnce) {
    make(firstRunDone());
    env.exec.advance(StatusItemSizer::kThrottle);
    env.settle();
    auto& c = controller->coordinator();
    c.cancelRefreshTask();
    env.settle();
    MenuBarStripView* strip = controller->stripHostingView();
    const double narrow = strip->contentWidth();

    CPUStats cpu = c.cpu().latest.value().value_or(CPUStats{});
    cpu.totalUsage = 12.5;  // wider than the label's placeholder
    c.cpu().latest.set(cpu);
    MemoryStats memory = c.memory().latest.value().value_or(MemoryStats{});
    memory.totalBytes = 1000;
    memory.usedBytes = 420;
    c.memory().latest.set(memory);
    EXPECT_GT(strip->contentWidth(), narrow) << "the width follows the reading before the turn ends";

    env.exec.advance(StatusItemSizer::kThrottle);
    env.settle();
    EXPECT_EQ(controller->statusItem().length(), int(StatusItemSizer::itemWidth(strip->contentWidth())));
    const std::string summary = strip->accessibleName().toStdString();
    EXPECT_NE(summary.find("CPU 1250 percent"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Memory 42 percent"), std::string::npos) << summary;
    EXPECT_EQ(strip->inputs().memory, (MenuBarStripView::Inputs::Memory{420, 1000}));
}

TEST_F(MenuBarControllerTest, ClicksRouteToThePopoverOrTheMenu) {
    make(firstRunDone());
    // Left click opens the popover (active at once), a second one closes it.
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    EXPECT_TRUE(controller->popover().isShown());
    EXPECT_EQ(mode(), Mode::active);
    controller->handleStatusItemClick(StatusItem::Click{false, false});
    EXPECT_FALSE(controller->popover().isShown());
    EXPECT_EQ(mode(), Mode::background);
    // No current event counts as a left click.
    controller->handleStatusItemClick(std::nullopt);
    EXPECT_TRUE(controller->popover().isShown());
    controller->popover().performClose();

    // A right click and a Control-left-click open the menu instead.
    for (auto click : {StatusItem::Click{true, false}, StatusItem::Click{false, true}}) {
        controller->handleStatusItemClick(click);
        EXPECT_FALSE(controller->popover().isShown());
        QMenu* menu = controller->openContextMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        menu->close();
        env.settle();
    }
}

// A screen reader reaches the strip as one button, named by its summary, whose press opens and
// closes the popover and whose menu action opens the menu, from which Quit is reached.
TEST_F(MenuBarControllerTest, AScreenReaderPressesTheStripOrOpensItsMenu) {
    make(firstRunDone());
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(controller->stripHostingView());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->role(), QAccessible::Button);
    EXPECT_EQ(strip->text(QAccessible::Name).toStdString(), controller->stripHostingView()->accessibilitySummary());
    QAccessibleActionInterface* actions = strip->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()}));
    actions->doAction(QAccessibleActionInterface::pressAction());
    env.settle();
    EXPECT_TRUE(controller->popover().isShown());
    actions->doAction(QAccessibleActionInterface::pressAction());
    env.settle();
    EXPECT_FALSE(controller->popover().isShown());

    actions->doAction(QAccessibleActionInterface::showMenuAction());
    env.settle();
    QMenu* menu = controller->openContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(controller->popover().isShown());
    QSignalSpy terminate(controller.get(), &MenuBarController::terminateRequested);
    menu->actions().constLast()->trigger();
    EXPECT_EQ(terminate.count(), 1);
}

TEST_F(MenuBarControllerTest, ContextMenuItemsAndTheMiniWidgetTitle) {
    make(firstRunDone());
    const QStringList expected{
        QStringLiteral("About Vantorel"),   QStringLiteral("---"), QString::fromUtf8("Settings\u2026"),
        QStringLiteral("Open Dashboard"),   QStringLiteral("---"), QStringLiteral("Refresh Now"),
        QStringLiteral("Show Mini Widget"), QStringLiteral("---"), QStringLiteral("Quit Vantorel")};
    EXPECT_EQ(menuTitles(), expected);
    EXPECT_FALSE(controller->miniWidgetWindow().hasPanel());

    controller->toggleMiniWidget();
    EXPECT_TRUE(controller->coordinator().preferences.value().miniWidgetEnabled);
    EXPECT_TRUE(controller->miniWidgetWindow().hasPanel());
    EXPECT_EQ(menuTitles()[6], QStringLiteral("Hide Mini Widget"));
    controller->toggleMiniWidget();
    EXPECT_FALSE(controller->miniWidgetWindow().hasPanel());
    EXPECT_EQ(menuTitles()[6], QStringLiteral("Show Mini Widget"));
}

// "Settings…" opens the settings page, from a closed popover and from one open on another
// page; "Open Dashboard" closes the popover.
TEST_F(MenuBarControllerTest, SettingsOpensTheSettingsPageAndDashboardClosesThePopover) {
    make(firstRunDone());
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->selectedSection(), PopoverSection::overview);
    controller->openSettings();
    EXPECT_TRUE(controller->popover().isShown());
    EXPECT_EQ(view->selectedSection(), PopoverSection::settings);

    view->select(PopoverSection::cpu);
    controller->openSettings();
    EXPECT_TRUE(controller->popover().isShown());
    EXPECT_EQ(view->selectedSection(), PopoverSection::settings);

    controller->openDashboardWindow();
    EXPECT_FALSE(controller->popover().isShown());
    ASSERT_NE(controller->dashboardWindow().page(), nullptr);
    EXPECT_EQ(controller->dashboardWindow().page()->selectedSection(), PopoverSection::overview);
}

TEST_F(MenuBarControllerTest, DashboardVisibilityAndPowerChangesDriveTheMode) {
    make(firstRunDone());
    controller->dashboardWindow().onVisibilityChange(true);
    EXPECT_TRUE(controller->isDashboardVisible());
    EXPECT_EQ(mode(), Mode::active);
    controller->dashboardWindow().onVisibilityChange(false);
    EXPECT_EQ(mode(), Mode::background);

    // The power-state notification applies the rule while the popover is closed...
    env.power().setOnBattery(true);
    env.power().setLowPowerModeEnabled(true);
    env.settle();
    EXPECT_EQ(mode(), Mode::batterySaver);
    // ...and is ignored while it is open.
    controller->openSettings();
    env.power().setOnBattery(false);
    env.power().setLowPowerModeEnabled(false);
    env.settle();
    EXPECT_EQ(mode(), Mode::active);
    controller->popover().performClose();
    EXPECT_EQ(mode(), Mode::background);
}

TEST_F(MenuBarControllerTest, RefreshNowSamplesEvenWhileSuspended) {
    make(firstRunDone());
    env.settle();
    controller->coordinator().setPollingMode(Mode::suspended);
    controller->coordinator().cpu().latest.set(std::nullopt);
    // A second after the last sample, so that the CPU has counted ticks to measure.
    env.clock.advance(std::chrono::seconds(1));
    controller->refreshNow();
    env.settle();
    EXPECT_TRUE(controller->coordinator().cpu().latest.value().has_value());
}

TEST_F(MenuBarControllerTest, FirstRunPickerStoresTheLanguageThenTheFlag) {
    make();
    auto& picker = controller->languagePickerWindow();
    ASSERT_TRUE(picker.isPresented());
    EXPECT_EQ(picker.window()->view()->selection(), Localization::Language::en);

    std::vector<std::pair<std::string, bool>> changes;
    auto watch = controller->coordinator().preferences.subscribe(
        [&](const DisplayPreferences& p) { changes.emplace_back(p.languageCode, p.hasCompletedFirstRunLanguage); });
    picker.window()->view()->select(Localization::Language::de);
    picker.window()->view()->confirm();
    env.settle();
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, bool>>{{"de", false}, {"de", true}}));
    EXPECT_EQ(env.localization.effective().value(), Localization::Language::de);
    const auto stored =
        DisplayPreferences::load(*env.platform->defaults, env.log.category("test"), env.clock.wallNow());
    EXPECT_EQ(stored.languageCode, "de");
    EXPECT_TRUE(stored.hasCompletedFirstRunLanguage);
}

// The first-run picker floats above the rest but blocks nothing: clicks on the strip reach it,
// the popover opens, and the menu's Quit asks to terminate with the picker still open.
TEST_F(MenuBarControllerTest, TheFirstRunPickerBlocksNothing) {
    make();
    ASSERT_TRUE(controller->languagePickerWindow().isPresented());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    StatusItem& item = controller->statusItem();
    QTest::mouseClick(&item, Qt::LeftButton, {}, QPoint(4, 4));
    env.settle();
    EXPECT_TRUE(controller->popover().isShown());
    controller->popover().performClose();
    env.settle();

    QTest::mouseClick(&item, Qt::RightButton, {}, QPoint(4, 4));
    QMenu* menu = controller->openContextMenu();
    ASSERT_NE(menu, nullptr);
    QSignalSpy terminate(controller.get(), &MenuBarController::terminateRequested);
    menu->actions().last()->trigger();
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_TRUE(controller->languagePickerWindow().isPresented());
}

// A second start while the first-run picker asks brings the picker forward, active; the popover
// opened beside it would take its activation. Once a language is confirmed, a second start
// opens the popover.
TEST_F(MenuBarControllerTest, ASecondStartBringsTheFirstRunPickerForward) {
    make();
    auto& picker = controller->languagePickerWindow();
    ASSERT_TRUE(picker.isPresented());
    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(testing::waitFor([&] { return QApplication::activeWindow() == &other; }, std::chrono::seconds(5),
                                 testing::runEventsBriefly));
    controller->reopen();
    env.settle();
    EXPECT_FALSE(controller->popover().isShown());
    EXPECT_TRUE(testing::waitFor([&] { return QApplication::activeWindow() == picker.window(); },
                                 std::chrono::seconds(5), testing::runEventsBriefly));
    picker.window()->view()->confirm();
    env.settle();
    controller->reopen();
    env.settle();
    EXPECT_TRUE(controller->popover().isShown());
    controller->popover().performClose();
    env.settle();
}

TEST_F(MenuBarControllerTest, NoPickerOnceALanguageWasConfirmed) {
    make(firstRunDone());
    EXPECT_FALSE(controller->languagePickerWindow().isPresented());
}

// Without a pointer or a screen reader: in the popover the Menu key and Shift+F10 open the
// strip's menu where the focused control has none of its own (the process filter keeps its
// own), and the arrows take its Quit, which quits.
TEST_F(MenuBarControllerTest, TheMenuKeysInThePopoverOpenTheStripsMenuWhoseQuitTheArrowsReach) {
    make(firstRunDone());
    controller->showPopover();
    env.settle();
    ASSERT_TRUE(controller->popover().isShown());
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    QWidget* tab = view->navigationBar()->button(PopoverSection::overview);
    ASSERT_EQ(QApplication::focusWidget(), tab);
    const auto key = [&](QWidget* to, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(to, k, modifiers);
        env.settle();
    };
    struct KeyCase {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const KeyCase keys[] = {
        {"Menu", Qt::Key_Menu, Qt::NoModifier, true},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
        {"F10", Qt::Key_F10, Qt::NoModifier, false},
        {"Ctrl+F10", Qt::Key_F10, Qt::ControlModifier, false},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.what);
        key(tab, k.key, k.modifiers);
        QMenu* menu = controller->openContextMenu();
        ASSERT_EQ(menu != nullptr && menu->isVisible(), k.opens);
        EXPECT_TRUE(controller->popover().isShown());
        if (!menu) continue;
        EXPECT_EQ(menu->actions().constLast()->text(), QStringLiteral("Quit Vantorel"));
        menu->close();
        env.settle();
    }

    // The filter's own menu (copy, paste) is the one its keys open.
    view->select(PopoverSection::processes);
    env.settle();
    auto* filter = view->findChild<QLineEdit*>(QStringLiteral("processFilter"));
    ASSERT_NE(filter, nullptr);
    filter->setFocus(Qt::TabFocusReason);
    key(filter, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(controller->openContextMenu(), nullptr);
    QMenu* own = filter->findChild<QMenu*>();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->isVisible());
    own->close();
    env.settle();

    // Up takes the last entry, Quit; Return quits as the menu's Quit does.
    QSignalSpy terminate(controller.get(), &MenuBarController::terminateRequested);
    tab = view->navigationBar()->button(PopoverSection::processes);
    tab->setFocus(Qt::TabFocusReason);
    key(tab, Qt::Key_Menu);
    QMenu* menu = controller->openContextMenu();
    ASSERT_NE(menu, nullptr);
    key(menu, Qt::Key_Up);
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("Quit Vantorel"));
    key(menu, Qt::Key_Return);
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_TRUE(env.logSink->contains("User requested quit via context menu"));
    EXPECT_FALSE(controller->coordinator().hasRefreshTask());
}

// Ctrl+Q in the popover and in the dashboard quits as the menu's Quit does: the mini widget
// closes, the loop ends and stays ended, and the application is asked to terminate once.
TEST_F(MenuBarControllerTest, CtrlQQuitsFromThePopoverAndFromTheDashboard) {
    struct Where {
        const char* what;
        std::function<QWidget*(MenuBarController&)> open;
    };
    const Where places[] = {
        {"popover",
         [](MenuBarController& c) -> QWidget* {
             c.showPopover();
             return QApplication::focusWidget();
         }},
        {"dashboard",
         [](MenuBarController& c) -> QWidget* {
             c.dashboardWindow().show(PopoverSection::cpu);
             QApplication::setActiveWindow(c.dashboardWindow().window());
             return c.dashboardWindow().page();
         }},
    };
    for (const Where& where : places) {
        SCOPED_TRACE(where.what);
        DisplayPreferences p = firstRunDone();
        p.miniWidgetEnabled = true;
        make(p);
        QWidget* focus = where.open(*controller);
        env.settle();
        ASSERT_NE(focus, nullptr);
        QSignalSpy terminate(controller.get(), &MenuBarController::terminateRequested);
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(terminate.count(), 1);
        EXPECT_FALSE(controller->miniWidgetWindow().hasPanel());
        EXPECT_FALSE(controller->coordinator().hasRefreshTask());
        EXPECT_EQ(env.logSink->count("User requested quit with Ctrl+Q"), 1);
        expectNoTickAfterTheQuit();
        TearDown();
        env.logSink->clear();
    }
}

// Shown at the start, before the strip, the mini widget appears clear of the strip at once (a
// window manager may undo a move made while it takes a new window in) and stays so while the
// readings come in.
TEST_F(MenuBarControllerTest, TheMiniWidgetShownAtTheStartEndsUpBelowTheStrip) {
    struct ShownAt : QObject {
        std::optional<QPoint> at;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && o->objectName() == QLatin1String("miniWidgetWindow") && !at)
                at = static_cast<QWidget*>(o)->pos();
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    DisplayPreferences p = firstRunDone();
    p.miniWidgetEnabled = true;
    make(p);
    qApp->removeEventFilter(&shown);
    MiniWidgetWindow* mini = controller->miniWidgetWindow().window();
    ASSERT_NE(mini, nullptr);
    const StatusItem& strip = controller->statusItem();
    const auto clear = [&] {
        const QRect s = strip.geometry(), m = mini->frameGeometry();
        return m.top() == s.bottom() + 1 + 40 && m.right() == s.right() - 20;
    };
    EXPECT_TRUE(clear()) << "strip " << strip.y() << ", mini widget " << mini->x() << "," << mini->y();
    EXPECT_EQ(shown.at, std::optional<QPoint>(mini->pos())) << "shown elsewhere, then moved";
    env.exec.advance(std::chrono::seconds(3));
    env.settle();
    EXPECT_TRUE(clear()) << "strip " << strip.y() << ", mini widget " << mini->x() << "," << mini->y();
}

TEST_F(MenuBarControllerTest, QuitStopsTheLoopAndAsksToTerminate) {
    DisplayPreferences p = firstRunDone();
    p.miniWidgetEnabled = true;
    make(p);
    EXPECT_TRUE(controller->miniWidgetWindow().hasPanel());
    controller->handleStatusItemClick(std::nullopt);  // the popover is open
    env.settle();
    ASSERT_TRUE(controller->popover().isShown());
    QSignalSpy terminate(controller.get(), &MenuBarController::terminateRequested);
    controller->quit();
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_FALSE(controller->coordinator().hasRefreshTask());
    EXPECT_FALSE(controller->miniWidgetWindow().hasPanel());
    EXPECT_TRUE(env.logSink->contains("User requested quit via context menu"));
    expectNoTickAfterTheQuit();
    EXPECT_FALSE(controller->coordinator().hasRefreshTask());
}

}  // namespace
}  // namespace vtl
