// What a screen reader reaches, read in process through QAccessible as the AT-SPI bridge reads
// it: the open popover is one of the application's windows (also as a popup window, which the
// toolkit leaves out by itself), and on every page each figure it shows is there with a name
// or a text; switches and buttons are named in the interface language; the memory bar and
// the charts speak their summaries; every control is named, and the pages' tabs tell which
// page is shown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Controllers/DashboardWindowController.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/AccessibleFigure.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/PopoverView.h"
#include "Views/SectionNavBar.h"
#include "platform/UserDefaults.h"
#include "platform/qt/PopoverWindow.h"
#include "ui/PopoverTestSupport.h"

namespace vtl {
namespace {

using testing::Harness;
using S = PopoverSection;
using Key = L10n::Key;

QAccessibleInterface* appInterface() { return QAccessible::queryAccessibleInterface(qApp); }

bool isChildOfApp(const QWidget& window) {
    QAccessibleInterface* app = appInterface();
    for (int i = 0; i < app->childCount(); ++i)
        if (QAccessibleInterface* c = app->child(i); c && c->object() == &window) return true;
    return false;
}

// Every node under `root` that shows, depth first.
void collect(QAccessibleInterface* root, std::vector<QAccessibleInterface*>& out) {
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        if (!c || c->state().invisible) continue;
        out.push_back(c);
        collect(c, out);
    }
}

struct Popover {
    explicit Popover(Harness& h, S section)
        : window(PopoverView::frameSize(PopoverView::SurfaceKind::popover)),
          view(new PopoverView(*h.coordinator, section, PopoverView::SurfaceKind::popover)) {
        window.setContentView(view);
        window.show();
        h.vr.settle();
    }
    // What the tree shows under the popover's window, reached from the application.
    std::vector<QAccessibleInterface*> nodes() {
        std::vector<QAccessibleInterface*> out;
        QAccessibleInterface* app = appInterface();
        for (int i = 0; i < app->childCount(); ++i)
            if (QAccessibleInterface* c = app->child(i); c && c->object() == &window) collect(c, out);
        return out;
    }
    PopoverWindow window;
    PopoverView* view;
};

QString text(Key key) { return QString::fromStdString(page::localized(key)); }

TEST(PopoverAccessibility, TheOpenPopoverIsAWindowOfTheApplication) {
    Harness h;
    PopoverWindow window(PopoverView::frameSize(PopoverView::SurfaceKind::popover));
    window.setContentView(new PopoverView(*h.coordinator, S::cpu, PopoverView::SurfaceKind::popover));
    EXPECT_FALSE(isChildOfApp(window)) << "a closed popover is not read";
    window.show();
    h.vr.settle();
    ASSERT_TRUE(isChildOfApp(window)) << "window type " << int(window.windowType());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Vantorel Popover"));
    EXPECT_EQ(iface->parent(), appInterface());
    EXPECT_GE(appInterface()->indexOfChild(iface), 0);
    EXPECT_EQ(appInterface()->child(appInterface()->indexOfChild(iface)), iface);
    window.hide();
    h.vr.settle();
    EXPECT_FALSE(isChildOfApp(window));
}

// A figure a page must offer: its role, a pattern its name matches and one its description
// matches (empty: anything).
struct Figure {
    QAccessible::Role role;
    QString name;
    QString description;
};
struct PageCase {
    S section;
    std::vector<Figure> figures;
};

TEST(PopoverAccessibility, EveryPageReadsItsFiguresByNameInTheInterfaceLanguage) {
    Harness h;
    Localization::shared().setPreference(Localization::Language::de);
    h.setPreferences([](DisplayPreferences& p) {
        p.languageCode = "de";
        p.showDiskIO = true;
        p.graphsDisk = true;
    });
    h.ticks(4);
    const QString percent = QStringLiteral("\\d+\\D?%");  // "42%", or "42 %" in German
    const QString chartSummary = QStringLiteral("^Value %1, Min %1, Avg %1, Max %1$").arg(percent);
    const PageCase cases[] = {
        {S::overview, {{QAccessible::StaticText, "^" + percent + "$", {}}, {QAccessible::Chart, ".", chartSummary}}},
        {S::cpu,
         {{QAccessible::StaticText, "^" + percent + "$", {}},
          {QAccessible::ProgressBar, "^" + percent + "$", {}},
          {QAccessible::Chart, QStringLiteral("^CPU gesamt$"), chartSummary},
          {QAccessible::Chart, ".", QStringLiteral("^P0 %1, P1 %1").arg(percent)}}},
        {S::memory,
         {{QAccessible::Chart, QStringLiteral("^Speicher-Aufteilung: \\d+ Prozent belegt\\.$"), {}},
          {QAccessible::Chart, ".", chartSummary},
          {QAccessible::PageTabList, QStringLiteral("^History range$"), {}},
          {QAccessible::PageTab, QStringLiteral("^(60s|5m|15m|1h)$"), {}}}},
        {S::disk,
         {{QAccessible::Chart, "^" + text(Key::disk_history) + "$",
           QStringLiteral("^%1 .+, %2 .+$").arg(text(Key::disk_read), text(Key::disk_write))}}},
        {S::settings,
         {{QAccessible::CheckBox, "^" + QRegularExpression::escape(text(Key::settings_compactMode)) + "$", {}},
          {QAccessible::Button,
           "^" + QRegularExpression::escape(text(Key::settings_cpu)) + ": " +
               QRegularExpression::escape(text(Key::settings_moveDown)) + "$",
           {}},
          {QAccessible::Button, "^" + QRegularExpression::escape(text(Key::settings_memory)) + "$",
           QStringLiteral("^#[0-9A-F]{6}$")},
          {QAccessible::PageTabList, "^" + QRegularExpression::escape(text(Key::settings_updateInterval)) + "$", {}},
          {QAccessible::PageTab, QStringLiteral("^(0,5 s|1 s|2 s)$"), {}}}},
    };
    const PopoverSectionSet visible = Popover(h, S::overview).view->visibleSections();
    for (S section : popover_section::allCases()) {
        if (!visible.contains(section)) continue;
        SCOPED_TRACE(popover_section::rawValue(section).data());
        Popover popover(h, section);
        h.ticks(2);
        h.letAnimationsEnd();
        const std::vector<QAccessibleInterface*> nodes = popover.nodes();
        ASSERT_FALSE(nodes.empty());
        std::size_t figures = 0;
        for (QAccessibleInterface* node : nodes) {
            auto* widget = qobject_cast<QWidget*>(node->object());
            if (!widget) continue;
            const QString name = node->text(QAccessible::Name);
            // Whatever draws a figure or takes a press says what it is.
            if (dynamic_cast<AccessibleFigure*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
                ++figures;
                EXPECT_FALSE(name.isEmpty())
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            }
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                EXPECT_FALSE(node->text(QAccessible::Name).isEmpty() && node->text(QAccessible::Value).isEmpty())
                    << label->text().toStdString();
            }
        }
        EXPECT_GT(figures, 0u);
        for (const PageCase& c : cases) {
            if (c.section != section) continue;
            for (const Figure& f : c.figures) {
                const QRegularExpression nameRe(f.name), descriptionRe(f.description);
                bool found = false;
                for (QAccessibleInterface* node : nodes)
                    found =
                        found || (node->role() == f.role && nameRe.match(node->text(QAccessible::Name)).hasMatch() &&
                                  descriptionRe.match(node->text(QAccessible::Description)).hasMatch());
                EXPECT_TRUE(found) << "role " << int(f.role) << " name " << f.name.toStdString() << " description "
                                   << f.description.toStdString();
            }
        }
    }
    Localization::shared().setPreference(Localization::Language::en);
}

// Whatever a keyboard or a screen reader can act on (a Tab stop, or anything with an action)
// has a name and a role of its own, never a nameless filler; a drop-down is labelled by the
// text beside it; the pages' tabs are all selectable and exactly the shown page's is selected.
TEST(PopoverAccessibility, EveryControlIsNamedAndTheShownPagesTabIsSelected) {
    Harness h;
    Localization::shared().setPreference(Localization::Language::de);
    h.setPreferences([](DisplayPreferences& p) {
        p.languageCode = "de";
        p.showDiskIO = p.showFan = true;
        p.alertCPUEnabled = p.alertGPUEnabled = p.alertMemoryEnabled = p.alertTempEnabled = true;
        p.alertDiskEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
    });
    h.ticks(3);
    const std::vector<S> offered = Popover(h, S::overview).view->navigationBar()->offeredSections();
    for (S section : offered) {
        SCOPED_TRACE(popover_section::rawValue(section).data());
        Popover popover(h, section);
        h.ticks(1);
        h.letAnimationsEnd();
        std::size_t tabs = 0, controls = 0;
        std::vector<QString> selected;
        for (QAccessibleInterface* node : popover.nodes()) {
            auto* widget = qobject_cast<QWidget*>(node->object());
            if (!widget) continue;
            const QString name = node->text(QAccessible::Name);
            const std::string what = std::string(widget->metaObject()->className()) + " " +
                                     widget->objectName().toStdString() + " '" + name.toStdString() + "'";
            if (node->role() == QAccessible::PageTab) {
                ++tabs;
                EXPECT_TRUE(node->state().selectable) << what;
                if (node->state().selected) selected.push_back(name);
            }
            QAccessibleActionInterface* actions = node->actionInterface();
            if (!(widget->focusPolicy() & Qt::TabFocus) && !(actions && !actions->actionNames().isEmpty())) continue;
            ++controls;
            EXPECT_NE(node->role(), QAccessible::Client) << what;
            EXPECT_FALSE(name.trimmed().isEmpty()) << what;
            if (node->role() == QAccessible::ComboBox) {
                EXPECT_FALSE(node->relations(QAccessible::Label).isEmpty()) << what;
            }
        }
        EXPECT_EQ(tabs, offered.size());
        EXPECT_EQ(selected, std::vector<QString>{QString::fromStdString(popover_section::label(section))});
        EXPECT_GT(controls, tabs);
    }
    Localization::shared().setPreference(Localization::Language::en);
}

// Whatever takes the keyboard, on every page of the popover and in the dashboard, says what it
// acts on, as the page shows it: its name holds the text shown beside it on its line (a tile's
// arrows the tile's name, a colour's reset the colour's), and no two of a page are heard alike
// (name and role, within the groups a screen reader names on the way to it). A focusable
// label has a name too.
TEST(PopoverAccessibility, EveryFocusableControlSaysWhatItActsOn) {
    Harness h;
    Localization::shared().setPreference(Localization::Language::de);
    h.setPreferences([](DisplayPreferences& p) {
        p.languageCode = "de";
        p.showDiskIO = p.showFan = true;
        p.alertCPUEnabled = p.alertGPUEnabled = p.alertMemoryEnabled = p.alertTempEnabled = true;
        p.alertDiskEnabled = p.alertFanEnabled = p.hogDetectorEnabled = true;
        // Their reset buttons show.
        p.colorCPU = "#FF0000";
        p.colorGPU = "#00FF00";
    });
    h.ticks(3);
    // The text shown on the control's line in its row (not a figure, nor inside the control).
    const auto lineCaption = [](QWidget* control) -> QString {
        QWidget* row = control->parentWidget();
        if (!row) return {};
        const int middle = control->mapTo(row, control->rect().center()).y();
        QLabel* nearest = nullptr;
        int distance = 0;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(row) || control->isAncestorOf(label) || label->text().trimmed().isEmpty() ||
                label->text().contains(QRegularExpression(QStringLiteral("\\d"))))
                continue;
            const QRect at(label->mapTo(row, QPoint(0, 0)), label->size());
            if (middle < at.top() || middle > at.bottom()) continue;
            const int d = std::abs(at.center().x() - control->mapTo(row, control->rect().center()).x());
            if (!nearest || d < distance) nearest = label, distance = d;
        }
        return nearest ? nearest->text() : QString();
    };
    // Names of the named groups on the way to a node, the labels that label it (a drop-down's),
    // then its role and name.
    const auto heard = [](QAccessibleInterface* node) {
        QString path = QString::number(int(node->role())) + QLatin1Char('|') + node->text(QAccessible::Name);
        for (const auto& [label, relation] : node->relations(QAccessible::Label))
            path.prepend(label->text(QAccessible::Name) + QLatin1Char('|'));
        for (QAccessibleInterface* up = node->parent(); up; up = up->parent())
            if (up->role() == QAccessible::Grouping && !up->text(QAccessible::Name).isEmpty())
                path.prepend(up->text(QAccessible::Name) + QLatin1Char('/'));
        return path;
    };
    const auto check = [&](const std::vector<QAccessibleInterface*>& nodes) {
        std::map<QString, std::string> seen;
        std::size_t controls = 0;
        for (QAccessibleInterface* node : nodes) {
            auto* widget = qobject_cast<QWidget*>(node->object());
            if (!widget || !widget->isVisible()) continue;
            const QString name = node->text(QAccessible::Name);
            const std::string what =
                std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString();
            QAccessibleActionInterface* actions = node->actionInterface();
            const bool acts = actions && !actions->actionNames().isEmpty();
            if (widget->focusPolicy() == Qt::NoFocus && !acts) continue;
            EXPECT_FALSE(name.trimmed().isEmpty()) << what;
            if (qobject_cast<QLabel*>(widget)) continue;
            ++controls;
            const QString path = heard(node);
            if (const auto [at, fresh] = seen.emplace(path, what); !fresh)
                ADD_FAILURE() << what << " and " << at->second << " are both heard as " << path.toStdString();
            if (const QString caption = lineCaption(widget); !caption.isEmpty()) {
                EXPECT_TRUE(path.contains(caption))
                    << what << " heard as " << path.toStdString() << " beside \"" << caption.toStdString() << "\"";
            }
        }
        EXPECT_GT(controls, 0u);
    };
    const std::vector<S> offered = Popover(h, S::overview).view->navigationBar()->offeredSections();
    for (S section : offered) {
        SCOPED_TRACE(popover_section::rawValue(section).data());
        Popover popover(h, section);
        h.ticks(1);
        h.letAnimationsEnd();
        check(popover.nodes());
    }

    // The dashboard, on each page it opens with: its own frame adds no Tab stop of its own.
    MemoryUserDefaults defaults;
    DashboardWindowController dashboard(*h.coordinator, defaults);
    for (S section : {S::overview, S::settings}) {
        SCOPED_TRACE(std::string("dashboard ") + popover_section::rawValue(section).data());
        dashboard.show(section);
        h.ticks(1);
        h.letAnimationsEnd();
        std::vector<QAccessibleInterface*> nodes;
        collect(QAccessible::queryAccessibleInterface(dashboard.window()), nodes);
        check(nodes);
    }
    dashboard.window()->close();
    Localization::shared().setPreference(Localization::Language::en);
}

// A segmented control (the settings' choices, a chart's range) is a list of tabs to a screen
// reader, named by its label: one tab per segment, named by its text, exactly the chosen one
// selected, focused with the control, and each chosen by its press action. Home and End choose
// the first and the last segment and leave the page where it is, the control on screen.
TEST(PopoverAccessibility, SegmentedControlsAreTabListsChosenByActionsAndKeysThatKeepThePage) {
    Harness h;
    h.setPreferences([](DisplayPreferences& p) { p.graphsMemory = true; });
    h.ticks(2);
    const auto settle = [&] {
        h.vr.settle();
        h.vr.exec.advance(MetricsCoordinator::kBridgeThrottle);
        h.vr.settle();
    };
    for (S section : {S::settings, S::memory}) {
        SCOPED_TRACE(popover_section::rawValue(section).data());
        Popover popover(h, section);
        QApplication::setActiveWindow(&popover.window);
        h.ticks(1);
        h.letAnimationsEnd();
        std::size_t controls = 0;
        for (QWidget* w : popover.view->sectionBody()->findChildren<QWidget*>()) {
            auto* segments = dynamic_cast<AccessibleSegments*>(w);
            if (!segments || !w->isVisible()) continue;
            ++controls;
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(list, nullptr);
            const QString name = list->text(QAccessible::Name);
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(list->role(), QAccessible::PageTabList);
            EXPECT_FALSE(name.trimmed().isEmpty());
            ASSERT_GE(list->childCount(), 2);
            const auto chosenTabs = [&] {
                std::vector<int> out;
                for (int i = 0; i < list->childCount(); ++i) {
                    QAccessibleInterface* tab = list->child(i);
                    EXPECT_EQ(tab->role(), QAccessible::PageTab);
                    EXPECT_FALSE(tab->text(QAccessible::Name).isEmpty());
                    EXPECT_EQ(list->indexOfChild(tab), i);
                    if (tab->state().selected) out.push_back(i);
                }
                return out;
            };
            ASSERT_EQ(chosenTabs().size(), 1u);
            const int last = list->childCount() - 1;
            const int other = chosenTabs().front() == 0 ? 1 : 0;
            QAccessibleActionInterface* press = list->child(other)->actionInterface();
            ASSERT_NE(press, nullptr);
            press->doAction(QAccessibleActionInterface::pressAction());
            settle();
            EXPECT_EQ(chosenTabs(), std::vector<int>{other});

            // Scrolled to the control, the page stays put for Home and End.
            auto* scroll = qobject_cast<QScrollArea*>(w->parentWidget());
            for (QWidget* p = w->parentWidget(); p && !scroll; p = p->parentWidget())
                scroll = qobject_cast<QScrollArea*>(p);
            ASSERT_NE(scroll, nullptr);
            scroll->ensureWidgetVisible(w);
            const int scrolled = scroll->verticalScrollBar()->value();
            w->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(list->child(segments->chosenSegment())->state().focused);
            EXPECT_EQ(list->focusChild(), list->child(segments->chosenSegment()));
            const std::pair<Qt::Key, int> keys[] = {{Qt::Key_End, last}, {Qt::Key_Home, 0}, {Qt::Key_End, last}};
            for (const auto& [key, chosen] : keys) {
                QTest::keyClick(w, key);
                settle();
                EXPECT_EQ(chosenTabs(), std::vector<int>{chosen});
                EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
            }
        }
        EXPECT_GT(controls, 0u);
    }
}

// The popover opens each time with the shown page's tab focused, wherever the keyboard was in
// the page when it closed, and on the page another way of opening chose meanwhile (Ctrl+,).
TEST(PopoverAccessibility, EachOpeningStartsOnTheShownPagesTab) {
    Harness h;
    h.ticks(2);
    Popover popover(h, S::processes);
    const auto tab = [&](S section) { return popover.view->navigationBar()->button(section); };
    const auto intoPage = [&] {
        for (QWidget* w : popover.view->sectionBody()->findChildren<QWidget*>())
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        ASSERT_TRUE(popover.view->sectionBody()->isAncestorOf(popover.window.focusWidget()));
    };
    for (S next : {S::processes, S::settings}) {
        SCOPED_TRACE(popover_section::rawValue(next).data());
        intoPage();
        popover.window.hide();
        h.vr.settle();
        popover.view->select(next);
        popover.window.show();
        h.vr.settle();
        h.letAnimationsEnd();
        EXPECT_EQ(popover.window.focusWidget(), tab(next));
    }
}

}  // namespace
}  // namespace vtl
