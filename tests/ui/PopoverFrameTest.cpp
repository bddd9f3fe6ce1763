// The popover frame, its sections and navigation bar, and the CPU page over a coordinator in
// virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <set>
#include <thread>

#include "Controllers/MenuBarController.h"
#include "Models/Format.h"
#include "Services/Coordinator/CoordinatorFactory.h"
#include "Views/FrameClock.h"
#include "Views/Popover/CPU/CPUSection.h"
#include "Views/Popover/CPU/PerCoreBarsView.h"
#include "Views/Popover/Memory/MemorySection.h"
#include "Views/Popover/Overview/OverviewTab.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/Popover/Processes/ProcessTab.h"
#include "Views/PopoverView.h"
#include "Views/SectionNavBar.h"
#include "Views/VTLHeroNumber.h"
#include "platform/qt/PopoverWindow.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;

using S = PopoverSection;
using Kind = PopoverView::SurfaceKind;
using Range = DisplayPreferences::HistoryRange;

// Puts a section set in popover_section::allCases() order, so sets compare as plain vectors
// whatever the set's own ordering.
std::vector<S> list(PopoverSectionSet set) {
    std::vector<S> out;
    for (auto s : popover_section::allCases())
        if (set.contains(s)) out.push_back(s);
    return out;
}

QString labelText(QWidget* root, const char* name) {
    // A missing label gives "<missing>" instead of a null dereference, so the check fails with a
    // readable value.
    auto* l = root->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing>");
}

TEST(PopoverSections, TableOfSections) {
    testing::qtApp();
    Localization::shared().setPreference(Localization::Language::en);
    std::vector<std::string> raws;
    // Raw values are collected in allCases() order, the same order list() and the expected bar
    // orders use.
    for (auto s : popover_section::allCases()) {
        raws.emplace_back(popover_section::rawValue(s));
        // Each raw value parses back to its own section.
        EXPECT_EQ(popover_section::fromRawValue(popover_section::rawValue(s)), s);
    }
    EXPECT_EQ(raws, (std::vector<std::string>{"overview", "cpu", "gpu", "memory", "disk", "fan", "ane", "network",
                                              "battery", "processes", "system", "settings"}));
    // The battery's label comes from the energy key; its identifier stays "battery".
    EXPECT_FALSE(popover_section::fromRawValue("energy"));
    EXPECT_FALSE(popover_section::fromRawValue("CPU"));
    EXPECT_EQ(popover_section::labelKey(S::battery), L10n::Key::section_energy);
    EXPECT_EQ(popover_section::label(S::battery), Localization::shared().string(L10n::Key::section_energy));
    EXPECT_EQ(popover_section::systemImage(S::battery), "battery.75");
    EXPECT_EQ(popover_section::systemImage(S::overview), "square.grid.2x2");
}

TEST(PopoverSections, VisibleSectionsFollowTheMachineAndTheSettings) {
    struct Case {
        bool gpu, battery, disk, fan;
        std::vector<S> expected;
    };
    const Case cases[] = {
        {false,
         false,
         false,
         false,
         {S::overview, S::cpu, S::memory, S::network, S::processes, S::system, S::settings}},
        {true,
         true,
         true,
         true,
         {S::overview, S::cpu, S::gpu, S::memory, S::disk, S::fan, S::network, S::battery, S::processes, S::system,
          S::settings}},
        {true,
         false,
         false,
         true,
         {S::overview, S::cpu, S::gpu, S::memory, S::fan, S::network, S::processes, S::system, S::settings}},
        {false,
         true,
         true,
         false,
         {S::overview, S::cpu, S::memory, S::disk, S::network, S::battery, S::processes, S::system, S::settings}},
    };
    // A fresh SystemInfo and DisplayPreferences per case, so only the two machine facts and the
    // two settings vary; overview, CPU, memory, network, processes, system and settings show in
    // every case.
    for (const auto& c : cases) {
        SystemInfo info;
        info.hasGPU = c.gpu;
        info.hasBattery = c.battery;
        DisplayPreferences prefs;
        prefs.showDiskIO = c.disk;
        prefs.showFan = c.fan;
        const auto visible = PopoverView::visibleSections(info, prefs);
        EXPECT_EQ(list(visible), c.expected) << c.gpu << c.battery << c.disk << c.fan;
        EXPECT_FALSE(visible.contains(S::ane));  // never offered
    }
}

TEST(PopoverFrame, PopoverBarIsOneCentredRowWithTheDetachButton) {
    Harness h;
    // Disk and fan are switched on so that the bar offers every section the simulated machine has.
    h.setPreferences([](DisplayPreferences& p) { p.showDiskIO = p.showFan = true; });
    std::vector<S> detached;
    PopoverView view(*h.coordinator, S::overview, Kind::popover, [&](S s) { detached.push_back(s); });
    view.show();
    h.vr.settle();
    // The popover surface has a fixed 360 × 540 frame.
    EXPECT_EQ(view.size(), QSize(360, 540));
    auto* bar = view.navigationBar();
    EXPECT_EQ(bar->offeredSections(), list(view.visibleSections()));
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->toolTip(), QString::fromUtf8("Als Fenster \u00F6ffnen"));

    // Every button on one row, the row centred in the strip.
    std::vector<QAbstractButton*> all;
    for (S s : bar->offeredSections()) all.push_back(bar->button(s));
    all.push_back(bar->actionButton());
    for (auto* b : all) {
        EXPECT_EQ(b->size(), QSize(24, 24));
        EXPECT_EQ(b->y(), all.front()->y());
    }
    // The row counts as centred when the space left of the first button and the space right of the
    // last one, the action button, differ by at most one pixel of rounding.
    const int left = all.front()->x();
    const int right = bar->strip()->width() - (all.back()->x() + 24);
    EXPECT_LE(std::abs(left - right), 1);

    // Detaching hands over the section shown at that moment.
    QTest::mouseClick(bar->button(S::cpu), Qt::LeftButton);
    QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
    EXPECT_EQ(detached, std::vector<S>{S::cpu});
}

TEST(PopoverFrame, SelectingASectionReplacesThePage) {
    Harness h;
    PopoverView view(*h.coordinator, S::overview, Kind::popover);
    view.show();
    h.vr.settle();
    EXPECT_NE(qobject_cast<OverviewTab*>(view.sectionBody()), nullptr);
    QTest::mouseClick(view.navigationBar()->button(S::cpu), Qt::LeftButton);
    EXPECT_EQ(view.selectedSection(), S::cpu);
    // The click swaps the page body at once: the CPU page is there before any settle.
    auto* page = qobject_cast<CPUSection*>(view.sectionBody());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(view.navigationBar()->captionText(), QString::fromStdString(popover_section::label(S::cpu)));
    QTest::mouseClick(view.navigationBar()->button(S::memory), Qt::LeftButton);
    h.vr.settle();
    EXPECT_NE(qobject_cast<MemorySection*>(view.sectionBody()), nullptr);
    QTest::mouseClick(view.navigationBar()->button(S::processes), Qt::LeftButton);
    h.vr.settle();
    EXPECT_NE(qobject_cast<ProcessTab*>(view.sectionBody()), nullptr);
    // Without a detach callback the popover's button does nothing.
    QTest::mouseClick(view.navigationBar()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(view.selectedSection(), S::processes);
}

TEST(PopoverFrame, DashboardHasNoDetachAndFallsBackToOverviewForAHiddenSection) {
    Harness h;
    // The simulated machine is made to have no GPU, so the GPU section the dashboard is built on
    // is not one it may offer.
    SystemInfo info = h.coordinator->systemInfo().info.value();
    info.hasGPU = false;
    h.coordinator->systemInfo().info.set(info);
    PopoverView view(*h.coordinator, S::gpu, Kind::dashboard);
    EXPECT_EQ(view.size(), QSize(460, 700));
    EXPECT_EQ(view.navigationBar()->actionButton(), nullptr);
    // Before it is shown, the view keeps the section it was given; showing it checks that section
    // against the visible ones and falls back to overview.
    EXPECT_EQ(view.selectedSection(), S::gpu);
    view.show();
    h.vr.settle();
    EXPECT_EQ(view.selectedSection(), S::overview);
    EXPECT_EQ(view.navigationBar()->button(S::gpu), nullptr);

    // Hidden while shown: the page stays until the bar is shown again.
    QTest::mouseClick(view.navigationBar()->button(S::cpu), Qt::LeftButton);
    h.setPreferences([](DisplayPreferences& p) { p.showFan = true; });
    // The fan button exists only once the setting turns it on; turning it off again removes the
    // button but leaves the fan page selected.
    QTest::mouseClick(view.navigationBar()->button(S::fan), Qt::LeftButton);
    h.setPreferences([](DisplayPreferences& p) { p.showFan = false; });
    EXPECT_EQ(view.selectedSection(), S::fan);
    EXPECT_EQ(view.navigationBar()->button(S::fan), nullptr);
    // Hiding and showing again checks the selection anew, so the fan section, no longer offered,
    // gives way to overview.
    view.hide();
    view.show();
    h.vr.settle();
    EXPECT_EQ(view.selectedSection(), S::overview);
}

TEST(PopoverFrame, CaptionNamesTheHoveredSectionElseTheSelectedOne) {
    Harness h;
    PopoverView view(*h.coordinator, S::cpu, Kind::popover);
    view.show();
    h.vr.settle();
    auto* bar = view.navigationBar();
    const auto name = [](S s) { return QString::fromStdString(popover_section::label(s)); };
    EXPECT_EQ(bar->captionText(), name(S::cpu));
    auto* settings = bar->button(S::settings);
    // A synthetic enter event sets the hover without a real pointer; the local point (5, 5) is
    // mapped to global coordinates for it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), settings->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(settings, &enter);
    EXPECT_EQ(bar->hoveredSection(), S::settings);
    EXPECT_EQ(bar->captionText(), name(S::settings));
    // Leave clears the hover, and the caption falls back to the selected section.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(settings, &leave);
    EXPECT_FALSE(bar->hoveredSection());
    EXPECT_EQ(bar->captionText(), name(S::cpu));
    EXPECT_EQ(settings->toolTip(), name(S::settings));
}

// The keyboard alone changes the page: it starts on the shown page's tab, the only tab that is
// a Tab stop; the arrow keys, Home and End choose the next, previous, first and
// last page (round the ends) with the focus kept on the bar; Tab goes on into the page, Shift+Tab
// comes back, and Page Down over a page's control, or on a page without one over the page
// itself, scrolls the page.
TEST(PopoverFrame, TheKeyboardAloneChangesThePage) {
    Harness h;
    h.setPreferences([](DisplayPreferences& p) { p.showDiskIO = p.showFan = true; });
    std::vector<S> detached;
    PopoverWindow window(PopoverView::frameSize(Kind::popover));
    auto* view = new PopoverView(*h.coordinator, S::overview, Kind::popover, [&](S s) { detached.push_back(s); });
    window.setContentView(view);
    window.show();
    h.vr.settle();
    SectionNavBar& bar = *view->navigationBar();
    // Sends the key to the focused widget, or to the window when nothing has focus, then settles
    // the virtual runtime so any page change and focus move are done before the checks.
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, k, modifiers);
        h.vr.settle();
    };
    // Page bodies are expected to carry the section's raw value plus "Page" as their object name.
    auto shown = [&] { return view->sectionBody()->objectName().toStdString(); };
    auto pageOf = [](S s) { return std::string(popover_section::rawValue(s)) + "Page"; };
    const std::vector<S> offered = bar.offeredSections();
    // More than three sections, so wrapping, Home and End are told apart from a single step.
    ASSERT_GT(offered.size(), 3u);

    // The popover opens with the keyboard on the shown page's tab.
    EXPECT_EQ(QApplication::focusWidget(), bar.button(S::overview));
    // i runs up to offered.size() so that the last Right wraps from the last tab back to
    // offered[0] (i % size is 0); after each step exactly one tab, the selected one, is a Tab
    // stop.
    for (std::size_t i = 1; i <= offered.size(); ++i) {
        key(Qt::Key_Right);
        const S next = offered[i % offered.size()];
        EXPECT_EQ(view->selectedSection(), next);
        EXPECT_EQ(shown(), pageOf(next));
        EXPECT_EQ(QApplication::focusWidget(), bar.button(next));
        int stops = 0;
        for (S s : offered) stops += (bar.button(s)->focusPolicy() & Qt::TabFocus) != 0;
        EXPECT_EQ(stops, 1);
    }
    // Left from the first tab wraps round to the last.
    key(Qt::Key_Left);
    EXPECT_EQ(view->selectedSection(), offered.back());
    key(Qt::Key_Home);
    EXPECT_EQ(view->selectedSection(), offered.front());

    // Every page scrolls by keys alone. Tab goes past the detach button to the page's first
    // control or, on a page without one, to the page itself, a panel named as its tab, where
    // Page Down, End and Home scroll it; Shift+Tab goes back to the tab.
    const std::set<S> withoutControls{S::disk, S::network, S::system};
    // The loop starts on the first tab after Home; each pass ends with Right, so the next pass's
    // tab has focus as the ASSERT needs.
    for (S s : offered) {
        SCOPED_TRACE(pageOf(s));
        ASSERT_EQ(QApplication::focusWidget(), bar.button(s));
        // One tick gives the page data, so its content, and with it the network page's scroll
        // range, exist before the keys.
        h.ticks(1);
        // The first Tab lands on the detach button, the second inside the page.
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(view->sectionBody()->isAncestorOf(focus));
        auto* scroll = view->sectionBody()->findChild<QScrollArea*>();
        if (withoutControls.contains(s)) {
            EXPECT_EQ(focus, scroll);
        }
        // A page with a control of its own is no stop: its control scrolls it.
        if (scroll && focus != scroll) {
            EXPECT_FALSE(scroll->focusPolicy() & Qt::TabFocus);
        }
        if (scroll && focus == scroll) {
            QAccessibleInterface* page = QAccessible::queryAccessibleInterface(scroll);
            // A page without controls is exposed to accessibility as a pane named after its
            // section's label.
            EXPECT_EQ(page->role(), QAccessible::Pane);
            EXPECT_EQ(page->text(QAccessible::Name).toStdString(), popover_section::label(s));
            const QScrollBar& position = *scroll->verticalScrollBar();
            // Five interfaces on the simulated machine: more than the popover holds.
            if (s == S::network) {
                EXPECT_GT(position.maximum(), 0);
            }
            key(Qt::Key_End);
            // End and Home jump to the two ends of the scroll range.
            EXPECT_EQ(position.value(), position.maximum());
            key(Qt::Key_Home);
            EXPECT_EQ(position.value(), 0);
            key(Qt::Key_PageDown);
            // From the top, Page Down moves one page step, or to the end when the page scrolls
            // less than a step.
            EXPECT_EQ(position.value(), std::min(position.pageStep(), position.maximum()));
            EXPECT_EQ(QApplication::focusWidget(), scroll);
        }
        // Two Shift+Tabs: out of the page to the detach button, then back to the tab.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), bar.button(s));
        // After the last section this Right wraps back to the first, leaving the selection as the
        // loop found it.
        key(Qt::Key_Right);
    }

    // End picks the last offered section, settings.
    key(Qt::Key_End);
    EXPECT_EQ(view->selectedSection(), S::settings);
    EXPECT_EQ(shown(), pageOf(S::settings));

    // On into the page and back.
    key(Qt::Key_Tab);
    // From the settings tab, Tab goes to the detach button first.
    EXPECT_EQ(QApplication::focusWidget(), bar.actionButton());
    key(Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    // The settings page's first control, found by its object name.
    EXPECT_EQ(first->objectName().toStdString(), "compactSwitch");
    auto* scroll = view->sectionBody()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Page Down with the switch focused scrolls the page but leaves focus on the switch.
    key(Qt::Key_PageDown);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(QApplication::focusWidget(), first);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), bar.button(S::settings));
    // Return on the detach button hands over the shown page.
    key(Qt::Key_Tab);
    // The Tab above put focus on the detach button; Return activates it.
    key(Qt::Key_Return);
    EXPECT_EQ(detached, std::vector<S>{S::settings});
}

TEST(PopoverNavBar, ActionNeedsAnActionAndAnEmptyStripKeepsItsPadding) {
    testing::qtApp();
    Localization::shared().setPreference(Localization::Language::en);
    testing::VirtualRuntime vr;
    FrameClock frames(vr.exec, vr.clock);
    S selected = S::system;
    // The bar is built straight on a FrameClock over virtual time, with a binding that reads and
    // writes `selected`, and no coordinator.
    SectionNavBar::Binding binding{[&] { return selected; }, [&](S s) { selected = s; }};
    // An icon and a name are given but the action is empty, so no action button is made.
    SectionNavBar iconOnly(frames, binding, PopoverSectionSet::all(), std::string("pin"), std::string("x"), {});
    EXPECT_EQ(iconOnly.actionButton(), nullptr);

    // No sections and no action: the strip keeps only its top and bottom padding, and the caption
    // still names the selected section.
    SectionNavBar empty(frames, binding, PopoverSectionSet{}, std::nullopt, std::nullopt, {});
    empty.resize(360, empty.sizeHint().height());
    empty.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(empty.offeredSections().empty());
    EXPECT_EQ(empty.strip()->height(), 2 * SectionNavBar::kStripPaddingV);
    EXPECT_EQ(empty.captionText(), QString::fromStdString(popover_section::label(S::system)));

    // A narrow bar wraps the buttons onto more rows.
    SectionNavBar narrow(frames, binding, PopoverSectionSet::all(), std::nullopt, std::nullopt, {});
    // At 150 wide the buttons cannot share one row: the last one sits lower than the first, and
    // none reaches past the strip's width.
    narrow.setFixedWidth(150);
    narrow.show();
    QCoreApplication::processEvents();
    auto* first = narrow.button(S::overview);
    auto* last = narrow.button(S::settings);
    EXPECT_GT(last->y(), first->y());
    EXPECT_GE(first->x(), 0);
    EXPECT_LE(last->x() + 24, narrow.strip()->width());
}

// ---- The CPU page ----

// No reading yet: every figure is the dash, the clocks too (an idle cluster is a reading), and
// the bar is empty, read as the dash rather than 0 %.
TEST(PopoverCPUPage, BeforeTheFirstSampleShowsDashes) {
    Harness h;
    CPUSection page(*h.coordinator);
    page.resize(360, 500);
    page.show();
    // Settles but runs no tick, so the coordinator has a CPU layout but no sample yet.
    h.vr.settle();
    const auto& layout = h.coordinator->cpu().layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(page.findChild<VTLHeroNumber*>("cpuHero")->text(), QString::fromUtf8("\u2014"));
    // NaN is the bar's no-reading value; its accessible figure reads the dash, not 0 %.
    EXPECT_TRUE(std::isnan(page.findChild<UsageBar*>("cpuTotalBar")->value()));
    EXPECT_EQ(page.findChild<UsageBar*>("cpuTotalBar")->accessibleFigureName(), QString::fromUtf8("\u2014"));
    // The core count needs only the layout, so it shows before any sample, as "{P} P · {E} E".
    EXPECT_EQ(labelText(&page, "cpuCoreCount"),
              QString::fromStdString(fmt::format("{} P \u00B7 {} E", layout->pCoreCount, layout->eCoreCount)));
    for (const char* card : {"cpuPCard", "cpuECard"}) {
        auto* c = page.findChild<QWidget*>(card);
        EXPECT_TRUE(c->isVisible()) << card;
        EXPECT_EQ(labelText(c, "usage"), QString::fromUtf8("\u2014")) << card;
        EXPECT_EQ(labelText(c, "clock"), QString::fromUtf8("\u2014")) << card;
        EXPECT_TRUE(labelText(c, "maxClock").startsWith(QStringLiteral("max "))) << card;
        // The per-core bars stay hidden until there are values to draw.
        EXPECT_FALSE(c->findChild<PerCoreBarsView*>("bars")->isVisible()) << card;
    }
    EXPECT_FALSE(page.findChild<QWidget*>("cpuNoteCard")->isVisible());
    auto* chart = page.findChild<MetricChartView*>("cpuChartTotal");
    // With no points yet, the chart is in its collecting state.
    EXPECT_TRUE(chart->isCollecting());
}

TEST(PopoverCPUPage, LiveValuesAndChartsThatGrowEachTick) {
    Harness h;
    CPUSection page(*h.coordinator);
    page.resize(360, 900);
    page.show();
    // Three ticks give a latest sample, and enough points that every chart has left its collecting
    // state.
    h.ticks(3);
    const auto& latest = h.coordinator->cpu().latest.value();
    ASSERT_TRUE(latest);
    EXPECT_EQ(page.findChild<VTLHeroNumber*>("cpuHero")->text().toStdString(),
              format::spacedPercent(latest->totalUsage));
    auto* pCard = page.findChild<QWidget*>("cpuPCard");
    auto* eCard = page.findChild<QWidget*>("cpuECard");
    EXPECT_EQ(labelText(pCard, "usage").toStdString(), format::spacedPercent(latest->pCoreUsage));
    auto* pBars = pCard->findChild<PerCoreBarsView*>("bars");
    auto* eBars = eCard->findChild<PerCoreBarsView*>("bars");
    EXPECT_TRUE(pBars->isVisible());
    EXPECT_EQ(pBars->values(), latest->pPerCore);
    EXPECT_EQ(eBars->values(), latest->ePerCore);
    EXPECT_EQ(pBars->labelPrefix(), "P");
    EXPECT_EQ(eBars->labelPrefix(), "E");
    // The simulated chip reports both cluster clocks.
    EXPECT_EQ(labelText(pCard, "clock").toStdString(), format::clock(latest->pCoreCurrentFrequencyMHz));
    // The efficiency clock shows a reading, not the Idle text.
    EXPECT_NE(labelText(eCard, "clock"), QStringLiteral("Idle"));

    const std::vector<MetricChartView*> charts = {page.findChild<MetricChartView*>("cpuChartTotal"),
                                                  page.findChild<MetricChartView*>("cpuChartP"),
                                                  page.findChild<MetricChartView*>("cpuChartE")};
    std::vector<std::size_t> before;
    for (auto* c : charts) {
        EXPECT_FALSE(c->isCollecting());
        before.push_back(c->visibleCount());
    }
    // One more tick adds exactly one point to each of the three charts.
    h.ticks(1);
    std::size_t i = 0;
    for (auto* c : charts) EXPECT_EQ(c->visibleCount(), before[i++] + 1) << c->title();
    EXPECT_EQ(page.findChild<MetricChartView*>("cpuChartTotal")->title(), CPUSection::kTotalChartTitle);
}

TEST(PopoverCPUPage, ChartSwitchesAndColourOverrides) {
    Harness h;
    CPUSection page(*h.coordinator);
    page.resize(360, 900);
    page.show();
    // Only the efficiency chart is left on, with a colour override given as a hex string.
    h.setPreferences([](DisplayPreferences& p) {
        p.graphsCPU = p.graphsPCore = false;
        p.graphsECore = true;
        p.colorECore = "#FF8800";
    });
    auto* card = page.findChild<QWidget*>("cpuChartsCard");
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(page.findChild<MetricChartView*>("cpuChartTotal")->isVisible());
    EXPECT_FALSE(page.findChild<MetricChartView*>("cpuChartP")->isVisible());
    auto* e = page.findChild<MetricChartView*>("cpuChartE");
    EXPECT_TRUE(e->isVisible());
    // "#FF8800" is read as red 0xFF, green 0x88, blue 0x00.
    EXPECT_EQ(e->color(), QColor(0xFF, 0x88, 0x00));
    // The title follows the default 60-second range, in capitals.
    EXPECT_EQ(labelText(&page, "cpuChartsTitle"), QStringLiteral("LAST 60 S"));
    h.setPreferences([](DisplayPreferences& p) { p.graphsECore = false; });
    // With every chart off, the whole charts card hides.
    EXPECT_FALSE(card->isVisible());
}

TEST(PopoverCPUPage, OneRangeChoiceChangesEveryChart) {
    Harness h;
    CPUSection popoverPage(*h.coordinator);
    // Two pages on one coordinator, standing for the popover and the dashboard.
    CPUSection dashboardPage(*h.coordinator);
    for (auto* p : {&popoverPage, &dashboardPage}) {
        p->resize(360, 900);
        p->show();
    }
    h.ticks(2);
    auto* picker = popoverPage.findChild<HistoryRangePicker*>();
    // Clicks the centre of the picker's segment at index 3, which the next line expects to be the
    // one-hour range.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(3).center().toPoint());
    h.vr.settle();
    // The choice is written to the shared preferences, and every chart on both pages follows it.
    EXPECT_EQ(h.coordinator->preferences.value().historyRange, Range::oneHour);
    for (auto* p : {&popoverPage, &dashboardPage}) {
        EXPECT_EQ(p->findChild<HistoryRangePicker*>()->selection(), Range::oneHour);
        for (auto* c : p->findChildren<MetricChartView*>()) EXPECT_EQ(c->historyRange(), Range::oneHour);
        EXPECT_EQ(labelText(p, "cpuChartsTitle"), QStringLiteral("LAST 1 H"));
    }
    // Choosing the range already set writes nothing.
    int writes = 0;
    // Counts each preference write from here on, for as long as `sub` lives.
    auto sub = h.coordinator->preferences.subscribe([&](const DisplayPreferences&) { ++writes; });
    picker->choose(Range::oneHour);
    EXPECT_EQ(writes, 0);
}

// Counts this process's threads: Linux lists one directory per thread under /proc/self/task.
int threadCount() { return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {})); }

// Opening the popover on the CPU page and watching it tick leaves no thread behind once the
// page is closed: painting starts no lasting pool thread, and the page starts none of its own.
TEST(PopoverCPUPage, LeavesNoThreadBehind) {
    Harness h;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer starts a background thread of its own with the process's first thread.
    std::thread([] {}).join();
#endif
    // The baseline is taken after the Harness exists and, under ThreadSanitizer, after its extra
    // thread has started.
    const int before = threadCount();
    {
        PopoverView view(*h.coordinator, S::cpu, Kind::popover);
        view.show();
        h.ticks(4);
        // Ten frame intervals of virtual time, each one settled, so frame-driven drawing runs;
        // grab() then paints the view off screen.
        for (int i = 0; i < 10; ++i) {
            h.vr.exec.advance(FrameClock::kFrameInterval);
            h.vr.settle();
        }
        view.grab();
    }
    // The view was destroyed at the end of the block; settling runs any work its teardown left
    // behind.
    h.vr.settle();
    // A fill handed to Qt's pool ends its thread as soon as it is done: wait for that, briefly.
    EXPECT_TRUE(vtl::testing::waitFor([&] { return threadCount() <= before; }, std::chrono::seconds(5)))
        << threadCount() << " threads, " << before << " before";
}

TEST(PopoverCPUPage, OnlyAPageOnScreenObservesTheCoordinator) {
    Harness h;
    CPUSection page(*h.coordinator);
    // A page that was never shown does not observe.
    EXPECT_FALSE(page.isObserving());
    page.show();
    EXPECT_TRUE(page.isObserving());
    h.ticks(3);
    page.hide();
    EXPECT_FALSE(page.isObserving());
    // Two ticks while hidden leave the chart's point count unchanged.
    const auto shown = page.findChild<MetricChartView*>("cpuChartTotal")->visibleCount();
    h.ticks(2);
    EXPECT_EQ(page.findChild<MetricChartView*>("cpuChartTotal")->visibleCount(), shown);
    // Back on screen it catches up at once.
    page.show();
    // On show the chart takes the whole CPU history at once, without waiting for a tick.
    EXPECT_EQ(page.findChild<MetricChartView*>("cpuChartTotal")->visibleCount(),
              h.coordinator->cpuHistory().value().size());
}

TEST(PopoverCPUPage, MachineLayouts) {
    // Eight identical cores online of sixteen possible, no cpufreq (a virtual machine): one
    // cluster card, no efficiency card, chart or history, and clocks nothing measures.
    {
        // A copy whose CPUs count idle ticks as time goes on: a usage needs ticks to measure.
        namespace fs = std::filesystem;
        // A per-process copy of the fixture tree, so concurrent runs do not share the file that
        // gets rewritten.
        const fs::path root = fs::temp_directory_path() / ("vtl-vm-hotplug-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::copy(fs::path(VTL_FIXTURES) / "sysroot-vm-hotplug", root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::string original;
        {
            std::ifstream in(root / "proc/stat");
            original.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Rewrites proc/stat from the original text on every call, adding 100 × seconds to the
        // idle field (the fourth number) of each per-CPU "cpuN" line; the aggregate "cpu" line and
        // all other lines are copied unchanged. For seconds = 2, an idle count of 5000 becomes
        // 5200. The rest of each line, leading space included, is kept as read.
        auto idleFor = [&](int seconds) {
            std::istringstream lines(original);
            std::ostringstream out;
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("cpu") && line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[3]))) {
                    std::istringstream fields(line);
                    std::string name;
                    unsigned long long user, nice, system, idle;
                    fields >> name >> user >> nice >> system >> idle;
                    std::string rest;
                    std::getline(fields, rest);
                    out << name << ' ' << user << ' ' << nice << ' ' << system << ' ' << idle + 100ull * unsigned(seconds)
                        << rest << '\n';
                } else {
                    out << line << '\n';
                }
            }
            std::ofstream(root / "proc/stat") << out.str();
        };
        Harness h(root);
        CPUSection page(*h.coordinator);
        page.resize(360, 900);
        page.show();
        // Tick first, then raise the idle counters, so each sample after the first reads a larger
        // idle count than the one before it.
        for (int second = 1; second <= 3; ++second) {
            h.ticks(1);
            idleFor(second);
        }
        const auto& layout = h.coordinator->cpu().layout();
        ASSERT_TRUE(layout);
        // The fixture has eight CPUs online, all counted as P cores in a single cluster.
        EXPECT_EQ(layout->pCoreCount, 8);
        EXPECT_EQ(layout->eCoreCount, 0);
        auto* pCard = page.findChild<QWidget*>("cpuPCard");
        EXPECT_TRUE(pCard->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuECard")->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuNoteCard")->isVisible());
        // Without cpufreq the clock shows the dash and the maximum-clock label hides.
        EXPECT_EQ(labelText(pCard, "clock"), QString::fromUtf8("\u2014"));
        EXPECT_FALSE(pCard->findChild<QWidget*>("maxClock")->isVisible());
        EXPECT_EQ(pCard->findChild<PerCoreBarsView*>("bars")->values().size(), 8u);
        EXPECT_EQ(labelText(&page, "cpuCoreCount"), QString::fromUtf8("8 P \u00B7 0 E"));
        EXPECT_TRUE(page.findChild<QWidget*>("cpuChartP")->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuChartE")->isVisible());
        EXPECT_FALSE(h.coordinator->pCoreHistory().value().empty());
        EXPECT_TRUE(h.coordinator->eCoreHistory().value().empty());
        // Stops the coordinator's refresh before the copied tree is removed.
        h.coordinator->cancelRefreshTask();
        fs::remove_all(root);
    }
    // No topology at all: the note replaces both cluster cards and the core count.
    {
        // An empty directory as the system root: there is nothing from which to read a CPU layout.
        const auto empty = std::filesystem::temp_directory_path() / "vtl-popover-no-cpu";
        std::filesystem::create_directories(empty);
        Harness h(empty);
        CPUSection page(*h.coordinator);
        page.show();
        h.vr.settle();
        ASSERT_FALSE(h.coordinator->cpu().layout());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuPCard")->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuECard")->isVisible());
        EXPECT_FALSE(page.findChild<QWidget*>("cpuCoreCount")->isVisible());
        EXPECT_TRUE(page.findChild<QWidget*>("cpuNoteCard")->isVisible());
        EXPECT_EQ(labelText(&page, "cpuNoLayoutNote"), QString::fromUtf8(CPUSection::kNoLayoutNote));
        std::filesystem::remove_all(empty);
    }
}

}  // namespace
}  // namespace vtl

namespace vtl {
namespace {

TEST(PopoverInMenuBar, DetachShowsTheDashboardOnTheShownSectionAndClosesThePopover) {
    testing::VirtualRuntime env;
    Localization::shared().setPreference(Localization::Language::en);
    DisplayPreferences prefs;
    prefs.hasCompletedFirstRunLanguage = true;
    // Saved before the controller is built, so the controller reads a finished first-run language
    // choice from the defaults.
    prefs.save(*env.platform->defaults);
    auto controller = std::make_unique<MenuBarController>(env.rt, *env.platform, &env.localization);
    env.settle();
    auto* view = qobject_cast<PopoverView*>(controller->popover().contentView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->selectedSection(), S::overview);
    EXPECT_EQ(view->surfaceKind(), Kind::popover);
    // A status item click with nullopt opens the popover, as the ASSERT below checks.
    controller->handleStatusItemClick(std::nullopt);
    env.settle();
    ASSERT_TRUE(controller->popover().isShown());
    // CPU is selected in the popover before detaching; the dashboard then opens on it and the
    // popover closes.
    QTest::mouseClick(view->navigationBar()->button(S::cpu), Qt::LeftButton);
    QTest::mouseClick(view->navigationBar()->actionButton(), Qt::LeftButton);
    env.settle();
    ASSERT_NE(controller->dashboardWindow().page(), nullptr);
    EXPECT_EQ(controller->dashboardWindow().page()->selectedSection(), S::cpu);
    EXPECT_FALSE(controller->popover().isShown());
    // Teardown order: the refresh is cancelled and settled before the controller is destroyed,
    // then settled once more.
    controller->coordinator().cancelRefreshTask();
    env.settle();
    controller.reset();
    env.settle();
}

}  // namespace
}  // namespace vtl
