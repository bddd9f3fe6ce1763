// The process page over a process table the test writes, in virtual time: the filter, the
// counts and empty states, the 2 s loop while on screen, overlapping refreshes, and a priority
// change through the row's menu, its confirmation and its alert.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Services/System/ProcessManagerError.h"
#include "Views/AccessibleViews.h"
#include "Views/ActivitySpinner.h"
#include "Views/Popover/Processes/HogPanel.h"
#include "Views/Popover/Processes/ProcessTab.h"
#include "Views/PopoverView.h"
#include "Views/VTLTheme.h"
#include "platform/linux/LinuxProcessInfo.h"
#include "support/Gate.h"
#include "support/TestRuntime.h"
#include "support/WaitFor.h"
#include "ui/CutText.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using namespace std::chrono_literals;
const auto kOwnUid = static_cast<std::uint32_t>(::getuid());

// A process table held in memory: one thread per process (its id is the pid), priority
// changes written back, and failures the test names by thread.
class TableProcesses final : public ProcessInfo {
  public:
    void put(int pid, const std::string& name, std::optional<std::string> exe, std::uint32_t uid = kOwnUid) {
        Record r;
        r.pid = pid;
        r.name = name;
        r.executablePath = std::move(exe);
        r.uid = uid;
        r.startTime = 1000 + std::uint64_t(pid);
        r.cpuTicks = 0;
        r.residentBytes = 64ull << 20;
        r.threadCount = 1;
        table[pid] = r;
    }

    long clockTicksPerSecond() const override { return 100; }
    bool processIds(std::vector<std::int32_t>& out) override {
        if (gate) gate->pass();
        ++passes;
        out.clear();
        for (const auto& [pid, r] : table) out.push_back(pid);
        return true;
    }
    Record read(std::int32_t pid) override {
        auto it = table.find(pid);
        if (it != table.end()) return it->second;
        Record gone;
        gone.pid = pid;
        return gone;
    }
    std::optional<std::vector<std::int32_t>> threadIds(std::int32_t pid) override {
        if (!table.count(pid)) return std::nullopt;
        return std::vector<std::int32_t>{pid};
    }
    int setThreadNice(std::int32_t tid, int nice) override {
        if (auto it = failures.find(tid); it != failures.end()) return it->second;
        table[tid].nice = nice;
        return 0;
    }

    std::map<int, Record> table;
    std::map<int, int> failures;  // thread id -> errno
    std::atomic<int> passes = 0;
    // Where a pass waits before it reads the table, when set.
    const testing::Gate* gate = nullptr;
};

// What the list shows for the row of `pid` (its text for the screen reader too); nothing
// when the row is not shown.
std::optional<QString> rowText(const ProcessTab& tab, int pid) {
    const auto& list = tab.filteredProcesses();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].pid == pid) return tab.listView()->model()->index(int(i), 0).data(Qt::DisplayRole).toString();
    return std::nullopt;
}

struct ProcessTabTest : ::testing::Test {
    ProcessTabTest() {
        auto owned = std::make_unique<TableProcesses>();
        procs = owned.get();
        vr.platform->processes = std::move(owned);
        coordinator = makeMetricsCoordinator(vr.rt, *vr.platform, vr.localization);
        procs->put(1234, "Renderer", "/opt/app/renderer");
        procs->put(312, "firefox", "/opt/firefox/firefox");
        procs->put(4120, "build-12x", "/home/me/bin/build-12x");
        procs->put(700, "dbus-broker", "/usr/sbin/dbus-broker");
        procs->put(800, "other-user", "/opt/other/tool", kOwnUid + 1);
    }
    ~ProcessTabTest() override {
        tab.reset();
        coordinator->cancelRefreshTask();
        vr.settle();
    }
    void open(int width = 360, int height = 540) {
        tab = std::make_unique<ProcessTab>(*coordinator);
        tab->resize(width, height);
        tab->show();
        announced();
    }
    // A change reaches the page through the coordinator's throttled bridge.
    void announced() {
        vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        vr.settle();
    }
    std::vector<int> shownPids() const {
        std::vector<int> out;
        for (const auto& p : tab->filteredProcesses()) out.push_back(p.pid);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string label(QLabel* l) const { return l->isVisible() ? l->text().toStdString() : "<hidden>"; }
    std::string overlayText(QWidget* overlay, const char* name) const {
        return overlay->findChild<QLabel*>(QString::fromLatin1(name))->text().toStdString();
    }
    void click(QWidget* overlay, const char* button) {
        QTest::mouseClick(overlay->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        vr.settle();
    }
    const ProcessSnapshot* shown(int pid) const {
        const auto& list = tab->filteredProcesses();
        auto it = std::find_if(list.begin(), list.end(), [&](const ProcessSnapshot& p) { return p.pid == pid; });
        return it == list.end() ? nullptr : &*it;
    }
    // Clicks the row's menu button; the menu when one opened.
    QMenu* openMenu(int pid) {
        const ProcessSnapshot* s = shown(pid);
        if (!s) return nullptr;
        for (QMenu* old : tab->findChildren<QMenu*>()) delete old;
        QListView* view = tab->listView();
        const QRect row = view->visualRect(view->model()->index(int(s - tab->filteredProcesses().data()), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, ProcessRowDelegate::menuRect(row).center());
        return tab->findChild<QMenu*>(QStringLiteral("processRowMenu"));
    }
    void choose(QMenu* menu, const char* entry) {
        for (QAction* a : menu->actions())
            if (a->text() == QString::fromUtf8(entry)) {
                a->trigger();
                menu->close();
                vr.settle();
                return;
            }
        ADD_FAILURE() << "no menu entry " << entry;
    }

    testing::VirtualRuntime vr;
    TableProcesses* procs = nullptr;
    std::unique_ptr<MetricsCoordinator> coordinator;
    std::unique_ptr<ProcessTab> tab;
};

TEST_F(ProcessTabTest, BeforeTheFirstPassItWaitsThenCountsAndFilters) {
    tab = std::make_unique<ProcessTab>(*coordinator);
    tab->resize(360, 540);
    tab->show();
    // The first pass is under way: nothing listed yet.
    EXPECT_EQ(label(tab->emptyLabel()), "Loading processes\u2026");
    EXPECT_EQ(label(tab->countsLabel()), "0 of 0");
    EXPECT_EQ(label(tab->updatedLabel()), "<hidden>");
    EXPECT_TRUE(tab->findChild<ActivitySpinner*>()->isVisible());
    announced();
    EXPECT_FALSE(tab->findChild<ActivitySpinner*>()->isVisible());
    EXPECT_EQ(label(tab->emptyLabel()), "<hidden>");
    EXPECT_EQ(label(tab->countsLabel()), "5 of 5");
    EXPECT_EQ(label(tab->updatedLabel()), "Updated " + ProcessTab::agePhrase(0s));

    struct Case {
        const char* search;
        std::vector<int> pids;
        const char* empty;
    };
    const Case cases[] = {
        {"", {312, 700, 800, 1234, 4120}, nullptr},
        {" \t\n", {312, 700, 800, 1234, 4120}, nullptr},
        {"RENDER", {1234}, nullptr},
        {"  fire ", {312}, nullptr},
        // Pid 1234 and 312 by their digits, build-12x by its name.
        {"12", {312, 1234, 4120}, nullptr},
        {"  zzz ", {}, "No matches for \"  zzz \""},
        {"<b>x</b>", {}, "No matches for \"<b>x</b>\""},
    };
    for (const Case& c : cases) {
        tab->setSearch(QString::fromUtf8(c.search));
        vr.settle();
        EXPECT_EQ(shownPids(), c.pids) << c.search;
        EXPECT_EQ(label(tab->countsLabel()), std::to_string(c.pids.size()) + " of 5") << c.search;
        EXPECT_EQ(label(tab->emptyLabel()), c.empty ? c.empty : "<hidden>") << c.search;
    }
    // Names and the filter are shown as text, never as markup.
    EXPECT_EQ(tab->emptyLabel()->textFormat(), Qt::PlainText);

    // The age follows the clock at each redraw (within the pause, before the next pass).
    vr.exec.advance(1500ms);
    tab->setSearch({});
    vr.settle();
    EXPECT_EQ(label(tab->updatedLabel()), "Updated " + ProcessTab::agePhrase(1s));

    // The wall clock set back or forward ages the list by nothing.
    for (const Duration jump : {Duration(-1h), Duration(-5min), Duration(5min), Duration(1h)}) {
        vr.clock.setWall(vr.clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(jump));
        tab->setSearch(QStringLiteral("x"));
        vr.settle();
        tab->setSearch({});
        vr.settle();
        EXPECT_EQ(label(tab->updatedLabel()), "Updated " + ProcessTab::agePhrase(1s)) << toSeconds(jump) << " s";
    }
}

TEST_F(ProcessTabTest, SpacesOverAnEmptyListAskForAMatchAndTheHogPanelFollowsTheSetting) {
    procs->table.clear();
    open();
    EXPECT_EQ(label(tab->emptyLabel()), "Loading processes\u2026");
    tab->setSearch(QStringLiteral("   "));
    vr.settle();
    EXPECT_EQ(label(tab->emptyLabel()), "No matches for \"   \"");

    EXPECT_FALSE(tab->hogPanelHost()->isVisible());
    DisplayPreferences p = coordinator->preferences.value();
    p.hogDetectorEnabled = true;
    coordinator->preferences.set(p);
    announced();
    EXPECT_TRUE(tab->hogPanelHost()->isVisible());
    auto* panel = tab->hogPanelHost()->findChild<HogPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isObserving());
}

// The age after "Updated " in the locale's own short words.
TEST(ProcessTabAge, ThePhraseOfTheLocale) {
    struct Case {
        const char* locale;
        long long seconds;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", -3, "0 sec. ago"},      {"en_US", 0, "0 sec. ago"},     {"en_US", 59, "59 sec. ago"},
        {"en_US", 60, "1 min. ago"},      {"en_US", 3599, "59 min. ago"}, {"en_US", 7300, "2 hr. ago"},
        {"de_DE", 12, "vor 12 Sek."},     {"de_DE", 180, "vor 3 Min."},   {"de_DE", 90000, "vor 1 Tag"},
        {"ja_JP", 12, "12 \u79D2\u524D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessTab::agePhrase(std::chrono::seconds(c.seconds), QLocale(QString::fromLatin1(c.locale))),
                  c.text)
            << c.locale << " " << c.seconds;
}

// The hog panel over the list shows each of its rows whole, however many there are: up to half
// the page it is as tall as its rows (or its note), beyond that it scrolls on
// its own and the keyboard reaches it, and the list keeps the rest of the page.
TEST_F(ProcessTabTest, EveryHogRowIsWholeAndTheListKeepsItsRoom) {
    Localization::shared().setPreference(Localization::Language::de);
    DisplayPreferences p = coordinator->preferences.value();
    p.hogDetectorEnabled = true;
    coordinator->preferences.set(p);
    open(360, 540 - 97);
    QWidget* host = tab->hogPanelHost();
    auto* scroll = qobject_cast<QScrollArea*>(host->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    for (int count : {0, 1, 3, 8, 20}) {
        SCOPED_TRACE(count);
        std::vector<HogReport> hogs;
        for (int i = 0; i < count; ++i)
            hogs.push_back(
                {.pid = 5000 + i, .name = "stress-ng-cpu", .averageCPU = 0.4, .peakCPU = 0.8, .activeSeconds = 120});
        coordinator->hogDetector().hogs.set(hogs);
        announced();
        // Nested layouts settle one level a pass of the event loop.
        for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const bool scrolls = scroll->verticalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, count >= 8);
        EXPECT_EQ(scroll->height(), scrolls ? tab->height() / 2 : host->height());
        EXPECT_EQ(scroll->focusPolicy() == Qt::TabFocus, scrolls);
        EXPECT_GE(tab->listView()->height(), tab->height() / 4);
        EXPECT_EQ(testing::cutTexts(*host), std::vector<std::string>{});
    }
    Localization::shared().setPreference(Localization::Language::en);
}

TEST_F(ProcessTabTest, RefreshesTwoSecondsAfterEachPassOnlyWhileShown) {
    open();
    EXPECT_EQ(procs->passes, 1);
    vr.exec.advance(ProcessTab::kRefreshPause - MetricsCoordinator::kBridgeThrottle - 1ms);
    vr.settle();
    EXPECT_EQ(procs->passes, 1);
    vr.exec.advance(1ms);
    vr.settle();
    EXPECT_EQ(procs->passes, 2);

    // Leaving during the pause starts nothing more.
    vr.exec.advance(1s);
    tab->hide();
    vr.exec.advance(10s);
    vr.settle();
    EXPECT_EQ(procs->passes, 2);
    EXPECT_FALSE(coordinator->processes().isLoading.value());

    // Coming back refreshes at once, then keeps the pace.
    tab->show();
    vr.settle();
    EXPECT_EQ(procs->passes, 3);
    vr.exec.advance(ProcessTab::kRefreshPause);
    vr.settle();
    EXPECT_EQ(procs->passes, 4);
}

TEST_F(ProcessTabTest, OverlappingRefreshesFoldIntoOneMoreAndTheNewestListStays) {
    tab = std::make_unique<ProcessTab>(*coordinator);
    tab->resize(360, 540);
    tab->show();
    // The loop's first pass has read the table and not yet finished; the process ends, and
    // the button is pressed three times meanwhile.
    ASSERT_EQ(procs->passes, 1);
    procs->table.erase(1234);
    tab->refreshNow();
    tab->refreshNow();
    tab->refreshNow();
    EXPECT_EQ(procs->passes, 1);
    announced();
    // One more pass, after the first, and its list is the one shown.
    EXPECT_EQ(procs->passes, 2);
    EXPECT_EQ(shownPids(), (std::vector<int>{312, 700, 800, 4120}));
    // The pause starts after the folded pass.
    vr.exec.advance(ProcessTab::kRefreshPause - MetricsCoordinator::kBridgeThrottle);
    vr.settle();
    EXPECT_EQ(procs->passes, 3);
}

TEST_F(ProcessTabTest, APriorityIsConfirmedAppliedAndItsFailureShown) {
    open();
    // Only the user's own programs outside the system's folders have a menu.
    EXPECT_EQ(openMenu(700), nullptr);
    EXPECT_EQ(openMenu(800), nullptr);

    QMenu* menu = openMenu(4120);
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << a->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("Pfad kopieren")));
    EXPECT_TRUE(entries.contains(QString::fromUtf8("Im Dateimanager zeigen")));
    EXPECT_EQ(
        entries.mid(entries.size() - 3),
        (QStringList{QStringLiteral("Default priority"), QStringLiteral("Lower priority"), QStringLiteral("Lowest")}));

    // Lowest, then Escape: nothing changes.
    choose(menu, "Lowest");
    ASSERT_TRUE(tab->pendingRenice());
    EXPECT_TRUE(tab->confirmation()->isVisible());
    EXPECT_EQ(overlayText(tab->confirmation(), "title"), "Set \"build-12x\" to Lowest priority?");
    EXPECT_EQ(overlayText(tab->confirmation(), "message"),
              "PID 4120. This biases the kernel scheduler \u2014 it does not pin the process to specific cores. "
              "The setting is reverted when the process restarts.");
    QTest::keyClick(tab.get(), Qt::Key_Escape);
    EXPECT_FALSE(tab->pendingRenice());
    EXPECT_FALSE(tab->confirmation()->isVisible());
    EXPECT_EQ(procs->table[4120].nice, 0);

    // The keyboard starts on Cancel: Return alone applies nothing.
    choose(openMenu(4120), "Lowest");
    auto* cancel = tab->confirmation()->findChild<QPushButton*>(QStringLiteral("cancel"));
    EXPECT_EQ(tab->window()->focusWidget(), cancel);
    QTest::keyClick(cancel, Qt::Key_Return);
    vr.settle();
    EXPECT_FALSE(tab->pendingRenice());
    EXPECT_EQ(procs->table[4120].nice, 0);

    // Two choices of the same value are distinct requests.
    choose(openMenu(4120), "Lower priority");
    const auto first = tab->pendingRenice()->id;
    click(tab->confirmation(), "cancel");
    choose(openMenu(4120), "Lower priority");
    EXPECT_NE(tab->pendingRenice()->id, first);
    click(tab->confirmation(), "apply");
    EXPECT_FALSE(tab->confirmation()->isVisible());
    EXPECT_FALSE(tab->alert()->isVisible());
    EXPECT_EQ(procs->table[4120].nice, 5);
    announced();
    EXPECT_EQ(shown(4120)->nice, 5);

    // The kernel refuses the way back: the alert shows why and the list keeps nice 5.
    procs->failures[4120] = EACCES;
    choose(openMenu(4120), "Default priority");
    EXPECT_EQ(overlayText(tab->confirmation(), "title"), "Set \"build-12x\" to Default priority?");
    click(tab->confirmation(), "apply");
    EXPECT_FALSE(tab->pendingRenice());
    EXPECT_FALSE(tab->confirmation()->isVisible());
    ASSERT_TRUE(tab->alert()->isVisible());
    EXPECT_EQ(overlayText(tab->alert(), "title"), "Couldn't change priority");
    EXPECT_EQ(overlayText(tab->alert(), "message"), ProcessManagerError::systemCallFailed(EACCES).description());
    click(tab->alert(), "ok");
    EXPECT_FALSE(tab->alert()->isVisible());
    EXPECT_FALSE(tab->alertError());

    // A process that ends between the choice and Apply: the alert says it has ended, and
    // nothing changed.
    choose(openMenu(312), "Lowest");
    procs->table.erase(312);
    click(tab->confirmation(), "apply");
    ASSERT_TRUE(tab->alertError());
    EXPECT_EQ(*tab->alertError(), ProcessManagerError::systemCallFailed(ESRCH).description());
    QTest::keyClick(tab.get(), Qt::Key_Escape);
    EXPECT_FALSE(tab->alert()->isVisible());
}

// By keys and by a screen reader's actions alone: the Menu key and Shift+F10 open the focused
// row's menu under its "…" (F10 alone and a row without a menu open none); to a screen reader
// the rows are list items with their figures, the focused one focused, and those with a menu
// offer ShowMenu. The confirmation keeps Tab and Shift+Tab to its own buttons, the alert to
// its OK, and each hands the keyboard back to the row it was about.
TEST_F(ProcessTabTest, TheRowsMenuOpensByKeysAndByItsActionAndTheCardsKeepTheKeyboard) {
    installAccessibleViews();
    open();
    QApplication::setActiveWindow(tab.get());
    ProcessListView* view = tab->listView();
    const auto rowOf = [&](int pid) { return int(shown(pid) - tab->filteredProcesses().data()); };
    const auto focusRow = [&](int pid) {
        view->setFocus(Qt::TabFocusReason);
        view->setCurrentIndex(view->model()->index(rowOf(pid), 0));
    };
    const auto menu = [&] { return tab->findChild<QMenu*>(QStringLiteral("processRowMenu")); };
    const auto closeMenus = [&] {
        for (QMenu* m : tab->findChildren<QMenu*>()) delete m;
    };
    struct KeyCase {
        const char* what;
        int pid;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;    // by the key
        bool rowMenu;  // the row has one (a request of the keyboard's own opens it)
    };
    const KeyCase keys[] = {
        {"Menu", 4120, Qt::Key_Menu, Qt::NoModifier, true, true},
        {"Shift+F10", 1234, Qt::Key_F10, Qt::ShiftModifier, true, true},
        {"F10", 4120, Qt::Key_F10, Qt::NoModifier, false, true},
        {"Menu on a system process", 700, Qt::Key_Menu, Qt::NoModifier, false, false},
        {"Menu on another user's", 800, Qt::Key_Menu, Qt::NoModifier, false, false},
    };
    // What the row does not take goes on to the window, which offers a menu of its own there.
    struct WindowWatch : QObject {
        int reached = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            const auto key = [e] { return static_cast<QKeyEvent*>(e)->key(); };
            // Not the modifiers the test presses first.
            reached += (e->type() == QEvent::KeyPress && key() != Qt::Key_Shift) || e->type() == QEvent::ContextMenu;
            return false;
        }
    } window;
    tab->installEventFilter(&window);
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.what);
        closeMenus();
        focusRow(k.pid);
        window.reached = 0;
        QTest::keyClick(view, k.key, k.modifiers);
        ASSERT_EQ(menu() != nullptr, k.opens);
        EXPECT_EQ(window.reached > 0, !k.opens);
        // The request some platforms send for the Menu key before the key itself.
        closeMenus();
        window.reached = 0;
        QContextMenuEvent request(QContextMenuEvent::Keyboard, view->rect().center(),
                                  view->mapToGlobal(view->rect().center()));
        QApplication::sendEvent(view, &request);
        ASSERT_EQ(menu() != nullptr, k.rowMenu);
        EXPECT_EQ(window.reached > 0, !k.rowMenu);
        if (!menu()) continue;
        const QRect button = ProcessRowDelegate::menuRect(view->visualRect(view->currentIndex()));
        EXPECT_EQ(menu()->pos(), view->viewport()->mapToGlobal(button.bottomLeft()));
    }

    tab->removeEventFilter(&window);
    closeMenus();
    focusRow(4120);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), int(tab->filteredProcesses().size()));
    QAccessibleInterface* row = list->child(rowOf(4120));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("build-12x"));
    EXPECT_TRUE(row->text(QAccessible::Description).endsWith(QStringLiteral(", PID 4120")))
        << row->text(QAccessible::Description).toStdString();
    EXPECT_TRUE(row->state().focused);
    EXPECT_FALSE(list->state().focused);
    EXPECT_EQ(list->focusChild(), row);
    EXPECT_EQ(list->indexOfChild(row), rowOf(4120));
    EXPECT_EQ(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
    for (int pid : {700, 800}) EXPECT_TRUE(list->child(rowOf(pid))->actionInterface()->actionNames().isEmpty());
    ASSERT_EQ(row->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::showMenuAction()});
    row->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_NE(menu(), nullptr);

    // The lowest priority, confirmed by keys from the card's Cancel. (Offscreen, the window is
    // active again only when the test says so once the menu has gone.)
    choose(menu(), "Lowest");
    QApplication::setActiveWindow(tab.get());
    auto* cancel = tab->confirmation()->findChild<QPushButton*>(QStringLiteral("cancel"));
    auto* apply = tab->confirmation()->findChild<QPushButton*>(QStringLiteral("apply"));
    ASSERT_EQ(QApplication::focusWidget(), cancel);
    const std::pair<Qt::Key, QPushButton*> round[] = {
        {Qt::Key_Tab, apply}, {Qt::Key_Tab, cancel}, {Qt::Key_Backtab, apply}, {Qt::Key_Backtab, cancel}};
    for (const auto& [key, next] : round) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(QApplication::focusWidget(), next) << QApplication::focusWidget()->objectName().toStdString();
    }
    QTest::keyClick(cancel, Qt::Key_Tab);
    QTest::keyClick(apply, Qt::Key_Return);
    vr.settle();
    EXPECT_EQ(procs->table[4120].nice, 10);
    EXPECT_FALSE(tab->confirmation()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(view->currentIndex().row(), rowOf(4120));

    // A refusal: the alert's OK keeps Tab, and the keyboard goes back to the row.
    procs->failures[1234] = EPERM;
    focusRow(1234);
    QTest::keyClick(view, Qt::Key_Menu);
    choose(menu(), "Lowest");
    QApplication::setActiveWindow(tab.get());
    QTest::keyClick(cancel, Qt::Key_Tab);
    QTest::keyClick(apply, Qt::Key_Return);
    vr.settle();
    ASSERT_TRUE(tab->alert()->isVisible());
    auto* ok = tab->alert()->findChild<QPushButton*>(QStringLiteral("ok"));
    EXPECT_EQ(QApplication::focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_FALSE(tab->alert()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(view->currentIndex().row(), rowOf(1234));
}

// The row the keyboard is on stays on its process, by pid, through every refresh while the
// process lives, and the list keeps its scroll position: the Menu key, however long after the
// row was reached, opens that process's menu. A row whose process ended gives its place to the
// row now there, with the keyboard still in the list.
TEST_F(ProcessTabTest, TheCurrentRowStaysOnItsProcessAndTheListWhereItWasThroughRefreshes) {
    installAccessibleViews();
    for (int i = 0; i < 40; ++i)
        procs->put(2000 + i, fmt::format("job-{:02}", i), fmt::format("/home/me/bin/job-{:02}", i));
    struct Case {
        const char* what;
        std::function<void(TableProcesses&)> change;
        int current;  // the pid the keyboard is on after the refresh
    };
    const Case cases[] = {
        {"the row moves to the list's end", [](TableProcesses& t) { t.table[2020].name = "zz-last"; }, 2020},
        {"the row moves to the list's start", [](TableProcesses& t) { t.table[2020].name = "a-first"; }, 2020},
        {"another appears above", [](TableProcesses& t) { t.put(9000, "aa-new", "/home/me/bin/aa-new"); }, 2020},
        {"others above it end", [](TableProcesses& t) { t.table.erase(2000), t.table.erase(2001); }, 2020},
        // The row in its place: the next process by name.
        {"the row's process ends", [](TableProcesses& t) { t.table.erase(2020); }, 2021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = procs->table;
        open(360, 420);
        QApplication::setActiveWindow(tab.get());
        ProcessListView* view = tab->listView();
        // Every change of the rows keeps the model's promises to its views (ends the test if not).
        QAbstractItemModelTester promises(view->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        const auto rowOf = [&](int pid) { return int(shown(pid) - tab->filteredProcesses().data()); };
        view->setFocus(Qt::TabFocusReason);
        QScrollBar* bar = view->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the list scrolls";
        view->setCurrentIndex(view->model()->index(rowOf(2020), 0));
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();
        ASSERT_TRUE(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));

        c.change(*procs);
        vr.exec.advance(ProcessTab::kRefreshPause);
        announced();
        ASSERT_EQ(procs->passes, 2);
        ASSERT_TRUE(view->currentIndex().isValid());
        EXPECT_EQ(tab->filteredProcesses()[std::size_t(view->currentIndex().row())].pid, c.current);
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(QApplication::focusWidget(), view);
        // As a screen reader hears it.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(list->focusChild(), nullptr);
        EXPECT_TRUE(
            list->focusChild()->text(QAccessible::Description).endsWith(QStringLiteral("PID %1").arg(c.current)));

        // A later refresh that changes nothing moves nothing either.
        vr.exec.advance(ProcessTab::kRefreshPause);
        announced();
        EXPECT_EQ(tab->filteredProcesses()[std::size_t(view->currentIndex().row())].pid, c.current);
        EXPECT_EQ(bar->value(), scrolled);

        QTest::keyClick(view, Qt::Key_Menu);
        QMenu* menu = tab->findChild<QMenu*>(QStringLiteral("processRowMenu"));
        ASSERT_NE(menu, nullptr);
        choose(menu, "Lowest");
        ASSERT_TRUE(tab->pendingRenice());
        EXPECT_EQ(tab->pendingRenice()->snapshot.pid, c.current);
        tab.reset();
        procs->table = before;
        procs->passes = 0;
    }
}

// A name may hold anything but NUL: what would take a second line, turn the text around
// ("evil" reading "live") or hide itself shows as an escape in the row and the confirmation.
TEST_F(ProcessTabTest, HiddenCharactersOfANameShowInTheRowAndTheConfirmation) {
    struct Case {
        int pid;
        const char* name;
        const char* shown;
    } const cases[] = {
        {6001, "ev\u202Eil", "ev\\u202Eil"},
        {6002, "two\nlines\t", "two\\nlines\\t"},
        {6003, "\u2067iso\u2069\u200Djoin", "\\u2067iso\\u2069\\u200Djoin"},
        {6004, "bad\xFFname", "bad\uFFFDname"},
    };
    for (const auto& c : cases) procs->put(c.pid, c.name, std::string("/home/me/bin/") + c.name);
    open();
    for (const auto& c : cases) EXPECT_EQ(rowText(*tab, c.pid), QString::fromUtf8(c.shown)) << c.name;
    choose(openMenu(6001), "Lowest");
    EXPECT_EQ(overlayText(tab->confirmation(), "title"), "Set \"ev\\u202Eil\" to Lowest priority?");
}

// Children of the test name themselves through the kernel; the page reads them from the real
// /proc and shows what they hide.
TEST(ProcessTabOnTheRealKernel, NamesChildrenGaveThemselvesShowWhatTheyHide) {
    struct Case {
        const char* name;  // at most 15 bytes: the kernel keeps no more
        const char* shown;
        pid_t pid = 0;
    } cases[] = {
        {"ev\u202Eil\nx", "ev\\u202Eil\\nx"},
        {"a\tb\xFF\u2066c", "a\\tb\uFFFD\\u2066c"},
    };
    const pid_t parent = ::getpid();
    for (auto& c : cases) {
        c.pid = ::fork();
        if (c.pid == 0) {
            // Only calls that are safe in the child of a process with threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            ::prctl(PR_SET_NAME, c.name);
            for (;;) ::pause();
        }
        ASSERT_GT(c.pid, 0);
    }
    struct Reap {
        Case* begin;
        Case* end;
        ~Reap() {
            for (Case* c = begin; c != end; ++c) {
                ::kill(c->pid, SIGKILL);
                ::waitpid(c->pid, nullptr, 0);
            }
        }
    } reap{std::begin(cases), std::end(cases)};
    auto comm = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    for (const auto& c : cases)
        ASSERT_TRUE(testing::waitFor([&] { return comm(c.pid) == std::string(c.name) + "\n"; })) << c.name;

    testing::VirtualRuntime vr;
    vr.platform->processes = std::make_unique<LinuxProcessInfo>();
    auto coordinator = makeMetricsCoordinator(vr.rt, *vr.platform, vr.localization);
    {
        ProcessTab tab(*coordinator);
        tab.resize(360, 540);
        tab.show();
        vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        vr.settle();
        for (const auto& c : cases) EXPECT_EQ(rowText(tab, c.pid), QString::fromUtf8(c.shown)) << c.name;
    }
    coordinator->cancelRefreshTask();
    vr.settle();
}

// A nice badge takes none of the name's room: drawn as wide as the list is in the popover, a
// row's name looks the same with a badge as without one, so that two reniced rows with long
// names are not cut to the same few letters ("kw…kd"); the badge shows on the line below.
TEST_F(ProcessTabTest, ANiceBadgeLeavesTheNameItsRoom) {
    open();
    const int width = tab->listView()->viewport()->width();
    ASSERT_GT(width, 200);
    ProcessListModel model;
    std::vector<ProcessSnapshot> rows;
    for (const char* name : {"kworker/0:1H-kblockd", "kworker/u17:2-kcryptd", "pipewire-pulse-api"})
        for (int nice : {0, -20}) {
            ProcessSnapshot row;
            row.pid = 4000 + int(rows.size());
            row.name = name;
            row.executablePath = std::string("/usr/bin/") + name;
            row.nice = nice;
            rows.push_back(row);
        }
    model.setProcesses(rows);
    ProcessRowDelegate delegate;
    QStyleOptionViewItem option;
    const int height = delegate.sizeHint(option, model.index(0)).height();
    option.rect = QRect(0, 0, width, height);
    auto draw = [&](int row) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(row));
        return image;
    };
    const std::filesystem::path dir = std::filesystem::path(VTL_BINARY_DIR) / "process-shots";
    std::filesystem::create_directories(dir);
    const QFontMetrics nameMetrics(VTLTheme::font(VTLTheme::TextStyle::subheadline));
    // The name's line: from the top to where the second line starts.
    const int nameBottom =
        (height - nameMetrics.height() - 2 - QFontMetrics(VTLTheme::font(VTLTheme::TextStyle::caption2)).height()) / 2 +
        nameMetrics.height();
    // Only the name's column: the pid differs from row to row.
    const QRect nameBand(0, 0, ProcessRowDelegate::kInset + ProcessRowDelegate::nameWidth(option.rect), nameBottom);
    for (int row = 0; row < int(rows.size()); row += 2) {
        SCOPED_TRACE(rows[std::size_t(row)].name);
        const QImage plain = draw(row), badged = draw(row + 1);
        EXPECT_TRUE(
            badged.save(QString::fromStdString((dir / ("row-badge-" + std::to_string(row / 2) + ".png")).string())));
        EXPECT_EQ(plain.copy(nameBand), badged.copy(nameBand)) << "the badge took room from the name";
        EXPECT_NE(plain, badged) << "no badge drawn";
    }
}

// Pictures of the page in the popover's and the dashboard's frame, English and German, with a
// badge and with the confirmation open, left in process-shots/; every one-line text fits.
TEST_F(ProcessTabTest, PicturesInBothFramesAndLanguagesWhereEveryTextFits) {
    using Language = Localization::Language;
    using Kind = PopoverView::SurfaceKind;
    procs->table[1234].nice = 5;
    procs->put(5000, "a-process-with-a-long-name-that-cannot-fit", "/opt/some/very/deep/folder/of/tools/bin/tool");
    const std::filesystem::path dir = std::filesystem::path(VTL_BINARY_DIR) / "process-shots";
    std::filesystem::create_directories(dir);
    for (Language language : {Language::en, Language::de})
        for (Kind kind : {Kind::popover, Kind::dashboard}) {
            Localization::shared().setPreference(language);
            const std::string name = std::string("process-") + (language == Language::en ? "en" : "de") + "-" +
                                     (kind == Kind::popover ? "popover" : "dashboard");
            SCOPED_TRACE(name);
            PopoverView view(*coordinator, PopoverSection::processes, kind);
            view.show();
            announced();
            auto* page = view.findChild<ProcessTab*>();
            ASSERT_NE(page, nullptr);
            ASSERT_FALSE(page->filteredProcesses().empty());
            EXPECT_TRUE(view.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
            for (auto* label : page->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
                EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << label->text().toStdString();
            }
            page->requestRenice(page->filteredProcesses().back(), 10);
            vr.settle();
            EXPECT_TRUE(view.grab().save(QString::fromStdString((dir / (name + "-confirm.png")).string())));
            EXPECT_LE(page->confirmation()->geometry().bottom(), page->height());
        }
    Localization::shared().setPreference(Language::en);
}

// On the application's workers, two reads that hang (the CPU counters of /proc/stat and an
// interface's byte counters, as two hung drivers would) hold a worker each: the page's list
// keeps its pace and its footer tells the list's true age. When the list's own read hangs, the
// footer's age goes on growing though nothing else changes. The reads return at the end.
TEST(ProcessPageOverHungReads, TheListKeepsItsPaceAndTheFooterTellsItsTrueAge) {
    testing::qtApp();
    testing::TestRuntime base;
    ManualClock& clock = base.clock;
    ManualExecutor& exec = base.exec;
    ThreadWorkerPool pool(2, MetricsCoordinator::workerSpares(clock));
    Runtime rt{exec, clock, pool, base.log};
    Localization localization{[] { return std::vector<std::string>{"en"}; }};
    testing::Gate cpuGate, memoryGate, networkGate, listGate;
    const testing::Gate* gates[] = {&cpuGate, &memoryGate, &networkGate, &listGate};
    auto platform = makeSimulatedMac(rt);
    platform->isTestHost = true;
    auto table = std::make_unique<TableProcesses>();
    table->put(1234, "Renderer", "/opt/app/renderer");
    table->gate = &listGate;
    platform->processes = std::move(table);
    platform->host = std::make_unique<testing::GatedHost>(std::move(platform->host), cpuGate, memoryGate);
    platform->network = std::make_unique<testing::GatedNetwork>(std::move(platform->network), networkGate);
    auto coordinator = makeMetricsCoordinator(rt, *platform, localization);

    // Whatever can come back has: what runs is at a gate, what is queued waits for a spare.
    auto quiet = [&] {
        QCoreApplication::processEvents();
        std::size_t held = 0;
        for (const auto* g : gates) held += g->waiting;
        const auto load = pool.load();
        return load.running == held && (load.queued == 0 || load.running == load.threads) && exec.runUntilIdle() == 0;
    };
    auto settle = [&] { return testing::waitFor(quiet, 10s, [] { std::this_thread::yield(); }); };
    // Virtual time in quarter seconds, each read that can return returning in between.
    auto run = [&](Duration span) {
        for (Duration passed{}; passed < span; passed += 250ms) {
            exec.advance(250ms);
            if (!settle()) return false;
        }
        return true;
    };
    auto tab = std::make_unique<ProcessTab>(*coordinator);
    tab->resize(360, 540);
    auto trueAge = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.continuousNow() -
                                                                *coordinator->processes().lastRefresh.value());
    };
    auto footer = [&] { return tab->updatedLabel()->text().toStdString(); };

    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
    tab->show();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(coordinator->processes().lastRefresh.value());

    cpuGate.setOpen(false);
    networkGate.setOpen(false);
    // Looked at half a second after the passes, which the page shows once the coordinator's
    // change announcement (at most 50 ms late) has reached it.
    ASSERT_TRUE(run(500ms));
    for (int second = 1; second <= 10; ++second) {
        ASSERT_TRUE(run(1s));
        SCOPED_TRACE(second);
        EXPECT_LE(trueAge(), 2s) << "a pass 2 s after the last one ends";
        EXPECT_EQ(footer(), "Updated " + ProcessTab::agePhrase(trueAge()));
    }

    // Nothing else changes now: no ticks, and the list's next pass does not come back.
    coordinator->cancelRefreshTask();
    listGate.setOpen(false);
    ASSERT_TRUE(run(12s));
    EXPECT_GE(trueAge(), 10s);
    EXPECT_EQ(footer(), "Updated " + ProcessTab::agePhrase(trueAge()));
    EXPECT_TRUE(tab->findChild<ActivitySpinner*>()->isVisible());

    for (const auto* g : gates) const_cast<testing::Gate*>(g)->setOpen(true);
    ASSERT_TRUE(
        testing::waitFor([&] { return quiet() && pool.outstanding() == 0; }, 10s, [] { std::this_thread::yield(); }));
    ASSERT_TRUE(run(250ms));
    EXPECT_EQ(footer(), "Updated " + ProcessTab::agePhrase(0s));
    tab.reset();
    exec.runUntilIdle();
    coordinator.reset();
    exec.runUntilIdle();
}

}  // namespace
}  // namespace vtl
