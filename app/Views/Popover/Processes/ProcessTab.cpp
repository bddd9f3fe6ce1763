/*
 * Builds the process page: a filter header, the hog panel in a height-capped scroll area, column
 * headers, the process list or an empty state, and a footer with counts and refresh age. Snapshots
 * flow from the coordinator's process manager through process_format::filtered into
 * ProcessListModel. The model keeps the view's current row with its process by pid, and
 * ProcessRowDelegate paints each row in fixed right-hand columns that the header labels mirror.
 * While the page is shown, a refresh loop alternates manager refreshes with kRefreshPause waits,
 * and hiding the page stops the loop and cancels its timers. A priority change goes from the row
 * menu to a confirmation card, then to an asynchronous renice, then to an error card if it fails;
 * the shared alive_ flag stops late callbacks once the tab is destroyed.
 */
#include "Views/Popover/Processes/ProcessTab.h"

#include <fmt/format.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Services/System/ProcessManagerError.h"
#include "Views/ActivitySpinner.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/Popover/Parts/ScrollView.h"
#include "Views/Popover/Processes/HogPanel.h"
#include "Views/Popover/Processes/ProcessFormat.h"
#include "Views/PopoverSection.h"
#include "Views/SymbolImage.h"
#include "Views/ThinScrollBar.h"
#include "Views/VTLTheme.h"
#include "Views/VisibleName.h"
#include "platform/qt/DesktopLauncher.h"

namespace vtl {

using Style = VTLTheme::TextStyle;
namespace pf = process_format;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Uses plain text format, so process names and error texts are never read as rich text. The object
// name is set only when one is given.
QLabel* plainLabel(const QFont& font, const QColor& color, const char* name = nullptr) {
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setContentsMargins(0, VTLTheme::accentRoom(font), 0, 0);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    if (name) l->setObjectName(QString::fromLatin1(name));
    return l;
}

// The background must be auto-filled for the palette's 12% white Window colour to paint the
// one-pixel line.
QFrame* divider() {
    auto* d = new QFrame;
    d->setFixedHeight(1);
    d->setAutoFillBackground(true);
    QPalette pal = d->palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
    d->setPalette(pal);
    return d;
}

}  // namespace

// ---- model ----

void ProcessListModel::setProcesses(std::vector<ProcessSnapshot> list) {
    // Only the pid order is compared. If the same pids appear in the same order, rows are updated
    // in place; otherwise the layout path below remaps held indexes.
    const bool sameRows = list.size() == list_.size() &&
                          std::equal(list.begin(), list.end(), list_.begin(),
                                     [](const ProcessSnapshot& a, const ProcessSnapshot& b) { return a.pid == b.pid; });
    if (!sameRows) {
        // Another order or other processes: a row a view holds on to (its current row) follows
        // its process by pid, and one whose process has gone is let go; the views keep their
        // current row and scroll position, which a reset would drop at every refresh.
        emit layoutAboutToBeChanged();
        // The persistent indexes are the ones views hold, such as the list's current index. Their
        // pids are read before list_ is replaced, because at() reads list_.
        const QModelIndexList held = persistentIndexList();
        std::vector<std::int32_t> heldPids;
        heldPids.reserve(std::size_t(held.size()));
        // -1 marks a held index that had no snapshot.
        for (const QModelIndex& i : held) heldPids.push_back(at(i.row()) ? at(i.row())->pid : -1);
        list_ = std::move(list);
        if (!held.isEmpty()) {
            std::unordered_map<std::int32_t, int> rowOf;
            rowOf.reserve(list_.size());
            // emplace keeps the first row for a pid that occurs twice.
            for (std::size_t i = 0; i < list_.size(); ++i) rowOf.emplace(list_[i].pid, int(i));
            QModelIndexList moved;
            moved.reserve(held.size());
            for (std::int32_t pid : heldPids) {
                const auto it = rowOf.find(pid);
                // A held index whose process has gone becomes invalid; ProcessListView's
                // layoutChanged handler then picks a nearby row.
                moved.push_back(it == rowOf.end() ? QModelIndex() : index(it->second));
            }
            // The indexes are moved between layoutAboutToBeChanged and layoutChanged, as Qt
            // requires, so views see them already remapped.
            changePersistentIndexList(held, moved);
        }
        emit layoutChanged();
        return;
    }
    // Each changed row emits its own dataChanged, so unchanged rows are not repainted.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == list_[i]) continue;
        list_[i] = std::move(list[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

// The model is a flat list: any valid parent has no children.
int ProcessListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(list_.size()); }

QVariant ProcessListModel::data(const QModelIndex& index, int role) const {
    const ProcessSnapshot* p = at(index.row());
    if (!p) return {};
    // A nameless process shows the dash, to a screen reader too.
    if (role == Qt::DisplayRole) return p->name.empty() ? QString::fromUtf8(format::kDash) : visibleName(p->name);
    // UserRole carries the pid.
    if (role == Qt::UserRole) return p->pid;
    return {};
}

// An invalid index has row -1, which gives nullptr here. Callers such as paint and the event
// filter rely on this to skip empty space.
const ProcessSnapshot* ProcessListModel::at(int row) const {
    return row >= 0 && std::size_t(row) < list_.size() ? &list_[std::size_t(row)] : nullptr;
}

// ---- row ----

QSize ProcessRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Every row has the same height: 6 of padding, the name line, a 2 gap, a caption2 line, and 6
    // more. A row without a second line keeps this height and is centred by paint.
    const QFontMetrics name(VTLTheme::font(Style::subheadline)), path(VTLTheme::font(Style::caption2));
    return {0, 6 + name.height() + 2 + path.height() + 6};
}

QRect ProcessRowDelegate::menuRect(const QRect& row) {
    // QRect::right() is left + width - 1, so the +1 puts the button's right edge exactly kInset
    // inside the row: left = row.left + row.width - kInset - kMenuWidth.
    return {row.right() - kInset - kMenuWidth + 1, row.top(), kMenuWidth, row.height()};
}

int ProcessRowDelegate::nameWidth(const QRect& row) {
    // Going leftwards from the menu, there are three spacings between the PID, Mem and CPU
    // columns, then one more before the name. On a narrow row the result can be negative; callers
    // clamp it to 0.
    const int cpuLeft = menuRect(row).left() - 3 * kSpacing - kPIDWidth - kMemWidth - kCPUWidth;
    return cpuLeft - kSpacing - (row.left() + kInset);
}

QString ProcessRowDelegate::shownName(const ProcessSnapshot& s, int width, const QFontMetrics& metrics) {
    const QString name = s.name.empty() ? QString::fromUtf8(format::kDash) : visibleName(s.name);
    // Middle elision keeps both the start and the end of a long name.
    return metrics.elidedText(name, Qt::ElideMiddle, std::max(0, width));
}

void ProcessRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The delegate is only installed on ProcessListView, whose model is a ProcessListModel, which
    // the static_cast depends on.
    const auto* model = static_cast<const ProcessListModel*>(index.model());
    const ProcessSnapshot* s = model->at(index.row());
    if (!s) return;
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Hover is tracked by pid rather than row, so the highlight stays on its process when a
    // refresh reorders rows under a still mouse.
    if (s->pid == hoveredPid) p->fillRect(r, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.1f));
    // The focus ring appears only when focus arrived by keyboard, not after a mouse click.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        p->setPen(QPen(VTLTheme::accent(), 1.5));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(3.5, 1.5, -3.5, -1.5), 6, 6);
    }

    const QRect menu = menuRect(r);
    // The columns are laid out right to left from the menu button, using the same widths the
    // header labels are fixed to.
    const QRect pid(menu.left() - kSpacing - kPIDWidth, r.top(), kPIDWidth, r.height());
    const QRect mem(pid.left() - kSpacing - kMemWidth, r.top(), kMemWidth, r.height());
    const QRect cpu(mem.left() - kSpacing - kCPUWidth, r.top(), kCPUWidth, r.height());
    const int nameLeft = r.left() + kInset;
    const int nameWidth = ProcessRowDelegate::nameWidth(r);

    const QFont nameFont = VTLTheme::font(Style::subheadline), small = VTLTheme::font(Style::caption2),
                caption = VTLTheme::font(Style::caption);
    const QFontMetrics nm(nameFont), sm(small);
    // The nice badge, when the value is not 0, starts the second line, before the path: the
    // name keeps the whole first line, so that a badge never cuts it to a few letters that
    // another row shows too.
    QString badge;
    int badgeWidth = 0;
    if (s->nice != 0) {
        badge = QStringLiteral("nice %1").arg(s->nice);
        // The 8 extra pixels give the badge text 4 pixels of room on each side.
        badgeWidth = sm.horizontalAdvance(badge) + 8;
    }
    const bool hasPath = s->executablePath.has_value();
    const bool hasSecondLine = hasPath || badgeWidth;
    const int block = nm.height() + (hasSecondLine ? 2 + sm.height() : 0);
    // Centres the one- or two-line block in the fixed row height. For example, a 40 px row with a
    // 17 px name-only block starts at 11.
    int y = r.top() + (r.height() - block) / 2;

    p->setFont(nameFont);
    p->setPen(VTLTheme::primaryText());
    p->drawText(QRect(nameLeft, y, nameWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                shownName(*s, nameWidth, nm));
    const int lineTop = y + nm.height() + 2;
    int pathLeft = nameLeft;
    if (badgeWidth) {
        // The pill extends one pixel above and below the caption line, and a radius of half its
        // height makes the ends round.
        const QRectF pill(nameLeft, lineTop - 1, badgeWidth, sm.height() + 2);
        QPainterPath capsule;
        capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p->fillPath(capsule, VTLTheme::tertiaryText());
        p->setFont(small);
        p->setPen(VTLTheme::primaryText());
        p->drawText(pill, Qt::AlignCenter, badge);
        pathLeft += badgeWidth + 6;
    }
    if (hasPath) {
        // The path ends at the same right edge as the name and starts after the badge and its 6 px
        // gap.
        const int pathWidth = std::max(0, nameLeft + nameWidth - pathLeft);
        p->setFont(small);
        p->setPen(VTLTheme::tertiaryText());
        p->drawText(QRect(pathLeft, lineTop, pathWidth, sm.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                    sm.elidedText(visibleName(*s->executablePath), Qt::ElideMiddle, pathWidth));
    }

    p->setFont(caption);
    // The colour comes from cpuColor's thresholds applied to cpuPercent as stored.
    p->setPen(pf::cpuColor(s->cpuPercent));
    p->drawText(cpu, Qt::AlignRight | Qt::AlignVCenter, qs(format::processorShare(s->cpuPercent)));
    p->setPen(VTLTheme::secondaryText());
    p->drawText(mem, Qt::AlignRight | Qt::AlignVCenter, qs(format::shortSize(s->residentMemoryBytes)));
    p->setPen(VTLTheme::tertiaryText());
    p->drawText(pid, Qt::AlignRight | Qt::AlignVCenter, QString::number(s->pid));
    // The "…" symbol is drawn on every row, dimmed for processes that cannot be modified, whose
    // menu never opens.
    SymbolImage::draw(*p, QRectF(menu.center().x() - 7, menu.center().y() - 7, 14, 14), "ellipsis.circle",
                      s->isModifiable() ? VTLTheme::secondaryText() : VTLTheme::tertiaryText());
    p->restore();
}

// ---- list ----

ProcessListView::ProcessListView(ProcessListModel& model, QWidget* parent) : QListView(parent), model_(model) {
    // The lambda registered below runs at layoutAboutToBeChanged and records the current row
    // before the model moves it.
    setModel(&model_);
    // The current row follows its process through a new order (the model moves it). Where the
    // process has ended, the row now in its place becomes current, so that the keyboard stays
    // in the list, on screen where it was, and a screen reader hears which process it is on.
    connect(&model_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { heldRow_ = currentIndex().isValid() ? currentIndex().row() : -1; });
    connect(&model_, &QAbstractItemModel::layoutChanged, this, [this] {
        const int was = std::exchange(heldRow_, -1);
        // The view restores a row only when the current index was lost because its process ended.
        // It clamps to the last row: a held row 7 in a 5-row list becomes row 4.
        if (was < 0 || currentIndex().isValid() || model_.rowCount() == 0) return;
        setCurrentIndex(model_.index(std::min(was, model_.rowCount() - 1)));
    });
}

bool ProcessListView::rowHasMenu(int row) const {
    const ProcessSnapshot* s = model_.at(row);
    return s && s->isModifiable();
}

void ProcessListView::openRowMenu(int row) {
    const ProcessSnapshot* s = model_.at(row);
    // Does nothing without an onMenu handler or for a row that has no menu.
    if (!s || !s->isModifiable() || !onMenu) return;
    const QModelIndex index = model_.index(row);
    // Scrolls first so that visualRect describes the row on screen. The menu is anchored below the
    // button's left edge in global coordinates.
    scrollTo(index);
    const QRect button = ProcessRowDelegate::menuRect(visualRect(index));
    onMenu(*s, viewport()->mapToGlobal(button.bottomLeft()));
}

QString ProcessListView::rowDescription(int row) const {
    const ProcessSnapshot* s = model_.at(row);
    if (!s) return {};
    // The two-argument arg fills %1 and %2, and the following arg(pid) fills %3, giving, for
    // example, "<cpu>, <mem>, PID 4211".
    return QStringLiteral("%1, %2, PID %3")
        .arg(qs(format::processorShare(s->cpuPercent)), qs(format::shortSize(s->residentMemoryBytes)))
        .arg(s->pid);
}

void ProcessListView::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 counts only when Shift is the sole modifier.
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // A row without a menu (a system process, another user's) leaves the key to the window.
    if (menuKey && currentIndex().isValid() && rowHasMenu(currentIndex().row())) {
        openRowMenu(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void ProcessListView::contextMenuEvent(QContextMenuEvent* event) {
    // The keyboard's own menu request; the mouse opens a row's menu from its "…".
    if (event->reason() != QContextMenuEvent::Keyboard) return;
    if (currentIndex().isValid() && rowHasMenu(currentIndex().row()))
        openRowMenu(currentIndex().row());
    else
        event->ignore();
}

// The hog panel over the list: as tall as its rows up to half the page; beyond that it scrolls
// on its own (a Tab stop then, named as the panel), so neither its rows nor the list are
// squeezed out of sight.
class HogScroll final : public ScrollView {
  public:
    // The scroll area's accessible name is the localized hog title. The Fixed vertical policy
    // makes the layout use exactly sizeHint's height.
    explicit HogScroll(QWidget* content) : ScrollView([] { return qs(page::localized(L10n::Key::hog_title)); }) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setWidget(content);
    }
    void setCap(int cap) {
        // Setting the same cap again does no layout work.
        if (cap == cap_) return;
        cap_ = cap;
        follow();
    }
    // The height is the content's height up to the cap: content 180 with cap 300 gives 180;
    // content 420 gives 300 and scrolls.
    QSize sizeHint() const override { return {widget()->sizeHint().width(), std::min(contentHeight(), cap_)}; }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The panel gained or lost rows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) follow();
        return ScrollView::eventFilter(watched, event);
    }

  private:
    int contentHeight() const { return widget()->sizeHint().height(); }
    void follow() {
        // updateGeometry makes the page's layout ask for the new sizeHint. The area becomes a Tab
        // stop only while its content is taller than the cap.
        updateGeometry();
        setStop(contentHeight() > cap_);
    }
    // The cap is unlimited until the first resizeEvent sets it to half the page.
    int cap_ = QWIDGETSIZE_MAX;
};

// ---- page ----

std::string ProcessTab::agePhrase(std::chrono::seconds age, const QLocale& locale) {
    // The locale is passed by name, such as "de_DE", to format::relativeAge.
    return format::relativeAge(age, locale.name().toStdString());
}

ProcessTab::ProcessTab(MetricsCoordinator& coordinator, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      rt_(coordinator.runtime()),
      whileShown_(*this, WhileShown::coordinatorChanges(coordinator_), [this] { redraw(); }) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Header: the filter with its symbol, the spinner while loading, the refresh button.
    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(12, 8, 12, 8);
    hl->setSpacing(8);
    auto* glass = new QLabel;
    // The icon is rendered at the device pixel ratio the widget has at construction.
    glass->setPixmap(SymbolImage::pixmap("magnifyingglass", 14, VTLTheme::secondaryText(), devicePixelRatioF()));
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("processFilter"));
    filter_->setFrame(false);
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    // The placeholder doubles as the field's accessible name, so a screen reader can name the
    // empty field.
    filter_->setAccessibleName(filter_->placeholderText());
    filter_->setFont(VTLTheme::font(Style::subheadline));
    filter_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Every keystroke re-filters the list through redraw.
    connect(filter_, &QLineEdit::textChanged, this, [this] { redraw(); });
    spinner_ = new ActivitySpinner(14);
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("refreshNow"));
    refresh_->setAutoRaise(true);
    refresh_->setToolTip(QStringLiteral("Refresh now"));
    refresh_->setAccessibleName(refresh_->toolTip());
    refresh_->setIcon(SymbolImage::icon("arrow.clockwise", 14, VTLTheme::secondaryText()));
    connect(refresh_, &QToolButton::clicked, this, [this] { refreshNow(); });
    hl->addWidget(glass);
    hl->addWidget(filter_, 1);
    hl->addWidget(spinner_);
    hl->addWidget(refresh_);
    col->addWidget(header);
    col->addWidget(divider());

    hogHost_ = new QWidget;
    hogHost_->setObjectName(QStringLiteral("hogPanelHost"));
    auto* hogLayout = new QVBoxLayout(hogHost_);
    hogLayout->setContentsMargins(12, 8, 12, 0);
    // The hog panel sits in a host with page margins, and the host is what HogScroll scrolls.
    hogLayout->addWidget(new HogPanel(coordinator_));
    hogScroll_ = new HogScroll(hogHost_);
    col->addWidget(hogScroll_);

    // Column headers, over the rows' columns.
    auto* heads = new QWidget;
    auto* cl = new QHBoxLayout(heads);
    // The header row layout is kept so the event filter can widen its right margin by the scroll
    // bar's width.
    headers_ = cl;
    cl->setContentsMargins(12, 6, 12, 6);
    cl->setSpacing(ProcessRowDelegate::kSpacing);
    // A width of 0 makes the stretching Name label; other widths make fixed, right-aligned labels
    // matching the delegate's columns.
    auto head = [&](const char* text, int width) {
        auto* l = plainLabel(VTLTheme::headerFont(), VTLTheme::secondaryText());
        l->setText(QString::fromLatin1(text).toUpper());
        if (width > 0) {
            l->setFixedWidth(width);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        cl->addWidget(l, width > 0 ? 0 : 1);
    };
    head("Name", 0);
    head("CPU", ProcessRowDelegate::kCPUWidth);
    head("Mem", ProcessRowDelegate::kMemWidth);
    head("PID", ProcessRowDelegate::kPIDWidth);
    // Empty space in place of the menu column, so the PID header ends where the PID column does.
    cl->addSpacing(ProcessRowDelegate::kMenuWidth);
    col->addWidget(heads);
    col->addWidget(divider());

    // Page 0 is the list and page 1 is the empty state; redraw switches between them.
    stack_ = new QStackedWidget;
    model_ = new ProcessListModel(this);
    delegate_ = new ProcessRowDelegate(this);
    list_ = new ProcessListView(*model_);
    list_->setObjectName(QStringLiteral("processList"));
    list_->setAccessibleName(QString::fromStdString(popover_section::label(PopoverSection::processes)));
    // The list's keyboard menu requests come through onMenu, and the "…" clicks come through the
    // event filter; both open the same menu.
    list_->onMenu = [this](const ProcessSnapshot& s, const QPoint& at) { openRowMenu(s, at); };
    list_->setItemDelegate(delegate_);
    // Uniform sizes fit because the delegate's sizeHint is the same for every row.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    // Nothing is selected, but the current index still marks the keyboard's row and draws the
    // focus ring.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Mouse tracking sends MouseMove events without a held button, which hover needs.
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    // The viewport filter handles hover, clicks on the "…" area, and header alignment on resize.
    list_->viewport()->installEventFilter(this);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    useThinScrollBar(*list_);
    auto* empty = new QWidget;
    auto* el = new QVBoxLayout(empty);
    el->setContentsMargins(0, 40, 0, 40);
    el->setSpacing(8);
    emptySymbol_ = new QLabel;
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyText_ = plainLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "emptyState");
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    el->addWidget(emptySymbol_);
    el->addWidget(emptyText_);
    el->addStretch(1);
    stack_->addWidget(list_);
    stack_->addWidget(empty);
    col->addWidget(stack_, 1);
    col->addWidget(divider());

    auto* footer = new QWidget;
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(12, 6, 12, 6);
    fl->setSpacing(4);
    counts_ = plainLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "counts");
    updated_ = plainLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "updated");
    fl->addWidget(counts_);
    fl->addStretch(1);
    fl->addWidget(updated_);
    col->addWidget(footer);

    // The confirmation and the error: a card over the dimmed page.
    auto overlay = [this](const char* name, QLabel*& title, QLabel*& message, QVBoxLayout*& buttonsOut) {
        auto* o = new QWidget(this);
        o->setObjectName(QString::fromLatin1(name));
        o->setAttribute(Qt::WA_StyledBackground);
        // The rule is scoped to the object name, so the dimming background does not cascade into
        // the card's children.
        o->setStyleSheet(QStringLiteral("#%1 { background: rgba(0, 0, 0, 140); }").arg(QString::fromLatin1(name)));
        auto* outer = new QVBoxLayout(o);
        outer->setContentsMargins(16, 16, 16, 16);
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("card"));
        card->setStyleSheet(QStringLiteral("#card { background: %1; border: 1px solid rgba(255, 255, 255, 40); "
                                           "border-radius: 10px; }")
                                .arg(VTLTheme::windowBackground().lighter(130).name()));
        outer->addStretch(1);
        outer->addWidget(card);
        outer->addStretch(2);
        auto* l = new QVBoxLayout(card);
        l->setContentsMargins(16, 14, 16, 14);
        l->setSpacing(8);
        title = plainLabel(VTLTheme::font(Style::headline), VTLTheme::primaryText(), "title");
        title->setWordWrap(true);
        message = plainLabel(VTLTheme::font(Style::callout), VTLTheme::secondaryText(), "message");
        message->setWordWrap(true);
        l->addWidget(title);
        l->addWidget(message);
        buttonsOut = l;
        o->hide();
        return o;
    };
    QVBoxLayout* cBox = nullptr;
    confirm_ = overlay("reniceConfirmation", confirmTitle_, confirmMessage_, cBox);
    auto* cButtons = new QHBoxLayout;
    cButtons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    apply->setObjectName(QStringLiteral("apply"));
    apply->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(VTLTheme::red().name()));
    // The keyboard starts on Cancel: Return alone never applies a change.
    for (QPushButton* b : {cancel, apply}) b->setAutoDefault(true);
    cButtons->addWidget(cancel);
    cButtons->addWidget(apply);
    cBox->addLayout(cButtons);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelRenice(); });
    connect(apply, &QPushButton::clicked, this, [this] {
        // Apply does nothing if no request is pending.
        if (pending_) applyRenice(*pending_);
    });
    QLabel* alertTitle = nullptr;
    QVBoxLayout* aBox = nullptr;
    alert_ = overlay("reniceAlert", alertTitle, alertMessage_, aBox);
    // The alert's title never changes; only its message is set per error.
    alertTitle->setText(QStringLiteral("Couldn't change priority"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("ok"));
    ok->setAutoDefault(true);
    auto* aButtons = new QHBoxLayout;
    aButtons->addStretch(1);
    aButtons->addWidget(ok);
    aBox->addLayout(aButtons);
    connect(ok, &QPushButton::clicked, this, [this] { dismissAlert(); });

    // Draws once before the first showing. With no snapshots yet, this shows the hourglass and the
    // loading text.
    redraw();
}

ProcessTab::~ProcessTab() {
    *alive_ = false;
    if (pause_) rt_.main.cancel(*pause_);
    if (ageTick_) rt_.main.cancel(*ageTick_);
}

void ProcessTab::setSearch(const QString& text) { filter_->setText(text); }
QString ProcessTab::search() const { return filter_->text(); }

void ProcessTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    whileShown_.shown();
    // looping_ keeps a second showing from starting a second loop while one is already running.
    if (!looping_) {
        looping_ = true;
        startRefresh();
    }
    redraw();
}

void ProcessTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    whileShown_.hidden();
    // A refresh under way ends on its own; the loop starts no other.
    looping_ = false;
    // Each pending timer is reset after it is cancelled, so the next showing can schedule new
    // ones.
    if (pause_) {
        rt_.main.cancel(*pause_);
        pause_.reset();
    }
    if (ageTick_) {
        rt_.main.cancel(*ageTick_);
        ageTick_.reset();
    }
}

void ProcessTab::refreshNow() { startRefresh(); }

void ProcessTab::startRefresh() {
    // At most one pass runs at a time. Any number of requests during a pass, such as three clicks,
    // collapse into a single extra pass.
    if (refreshing_) {
        // One more pass after the current one: an older pass never lands after a newer one.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    // The lambda captures nothing: the manager, the flag and this are passed as parameters, which
    // are stored in the coroutine frame, whereas a temporary lambda's captures would not outlive
    // the call.
    auto run = [](ProcessManager* manager, std::shared_ptr<bool> alive, ProcessTab* self) -> Task<void> {
        co_await manager->refresh();
        if (*alive) self->refreshFinished();
    };
    (void)run(&coordinator_.processes(), alive_, this);
}

void ProcessTab::refreshFinished() {
    refreshing_ = false;
    // A queued extra pass runs before any pause is scheduled.
    if (refreshAgain_) {
        refreshAgain_ = false;
        startRefresh();
        return;
    }
    // No pause is scheduled once hidden, or if one is already waiting.
    if (!looping_ || pause_) return;
    std::weak_ptr<bool> weak = alive_;
    pause_ = rt_.main.postAfter(kRefreshPause, [this, weak] {
        auto alive = weak.lock();
        if (!alive || !*alive) return;
        // pause_ is cleared before the next pass, so that pass's refreshFinished can schedule the
        // following pause.
        pause_.reset();
        if (looping_) startRefresh();
    });
}

void ProcessTab::redraw() {
    const auto& manager = coordinator_.processes();
    const auto& all = manager.processes.value();
    const std::string query = filter_->text().toStdString();
    // Runs on every change and keystroke; the model turns the result into in-place updates or a
    // pid-preserving relayout.
    model_->setProcesses(pf::filtered(all, query));
    const auto shown = model_->processes().size();
    const bool empty = shown == 0;
    stack_->setCurrentIndex(empty ? 1 : 0);
    if (empty) {
        const bool searching = !filter_->text().isEmpty();
        emptySymbol_->setPixmap(SymbolImage::pixmap(searching ? "magnifyingglass" : "hourglass", 28,
                                                    VTLTheme::tertiaryText(), devicePixelRatioF()));
        // The empty state tells a search with no match apart from a list that has not loaded yet.
        emptyText_->setText(searching ? QStringLiteral("No matches for \"%1\"").arg(filter_->text())
                                      : QStringLiteral("Loading processes\u2026"));
    }
    // Shows the filtered count against the total, such as "12 of 340".
    counts_->setText(QStringLiteral("%1 of %2").arg(qulonglong(shown)).arg(qulonglong(all.size())));
    showAge();
    spinner_->setVisible(manager.isLoading.value());
    // The hog area is shown only while the preference enables the detector.
    hogScroll_->setVisible(coordinator_.preferences.value().hogDetectorEnabled);
}

void ProcessTab::showAge() {
    const auto& when = coordinator_.processes().lastRefresh.value();
    // Before the first refresh there is no time to show, so the label is hidden.
    if (!when) {
        updated_->hide();
        return;
    }
    const auto sinceRead = rt_.clock.continuousNow() - *when;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(sinceRead);
    updated_->setText(QStringLiteral("Updated ") + qs(agePhrase(age)));
    updated_->show();
    // The age grows while nothing else changes (a pass that does not come back): on screen,
    // the label follows it from one whole second to the next.
    if (!isVisible() || ageTick_) return;
    // The age is truncated to whole seconds, so the tick lands at the next whole second. For
    // example, 3.4 s since the refresh shows 3 s and ticks again after 0.6 s.
    const Duration untilNext = std::chrono::duration_cast<Duration>(age + std::chrono::seconds(1) - sinceRead);
    std::weak_ptr<bool> weak = alive_;
    ageTick_ = rt_.main.postAfter(untilNext, [this, weak] {
        auto alive = weak.lock();
        if (!alive || !*alive) return;
        ageTick_.reset();
        showAge();
    });
}

void ProcessTab::requestRenice(const ProcessSnapshot& snapshot, std::int32_t nice) {
    // Each request gets a new id. cardPid_ remembers which row the focus should return to when the
    // card closes.
    pending_ = PendingRenice{nextRequestId_++, snapshot, nice};
    cardPid_ = snapshot.pid;
    showOverlays();
}

void ProcessTab::cancelRenice() {
    pending_.reset();
    showOverlays();
}

void ProcessTab::applyRenice(const PendingRenice& request) {
    // ProcessManagerError gives its own description, and any other std::exception gives what().
    auto run = [](Task<ProcessSnapshot> change, std::shared_ptr<bool> alive, ProcessTab* self) -> Task<void> {
        std::optional<std::string> error;
        try {
            (void)co_await change;
        } catch (const ProcessManagerError& e) {
            error = e.description();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The tab may have been destroyed during the await; if so, nothing is touched.
        if (!*alive) co_return;
        if (error) self->alertError_ = error;
        self->showOverlays();
        // Redraw re-reads the process list after the change, whether it succeeded or failed.
        self->redraw();
    };
    (void)run(coordinator_.processes().renice(request.snapshot, request.nice), alive_, this);
    pending_.reset();
    // The confirmation closes at once, without waiting for the renice to finish.
    showOverlays();
}

void ProcessTab::dismissAlert() {
    alertError_.reset();
    showOverlays();
}

void ProcessTab::showOverlays() {
    // A card that closes with the keyboard in it hands it back to the row it was about, before
    // it hides and the toolkit passes the focus on to whatever comes next.
    const auto holdsFocus = [](QWidget* card) {
        return card->isVisible() && card->isAncestorOf(QApplication::focusWidget());
    };
    // Focus returns to the row only when neither card remains and one of them held the focus. It
    // happens before hiding, so the toolkit does not move focus elsewhere first.
    if (!pending_ && !alertError_ && (holdsFocus(confirm_) || holdsFocus(alert_))) focusRow(cardPid_);
    auto place = [this](QWidget* o) {
        // The alert is placed after the confirmation, so if both are shown, raise() leaves the
        // alert on top.
        o->setGeometry(rect());
        o->show();
        o->raise();
    };
    if (pending_) {
        const auto& s = pending_->snapshot;
        confirmTitle_->setText(
            QStringLiteral("Set \"%1\" to %2?").arg(visibleName(s.name), qs(pf::priorityLabel(pending_->nice))));
        confirmMessage_->setText(QStringLiteral("PID %1. This biases the kernel scheduler \u2014 it does not pin the "
                                                "process to specific cores. The setting is reverted when the "
                                                "process restarts.")
                                     .arg(s.pid));
        place(confirm_);
        // Every showing focuses Cancel, so Return alone never applies the change.
        confirm_->findChild<QPushButton*>(QStringLiteral("cancel"))->setFocus();
    } else {
        confirm_->hide();
    }
    if (alertError_) {
        alertMessage_->setText(qs(*alertError_));
        place(alert_);
        alert_->findChild<QPushButton*>(QStringLiteral("ok"))->setFocus();
    } else {
        alert_->hide();
    }
}

void ProcessTab::focusRow(std::int32_t pid) {
    const auto& rows = model_->processes();
    // The row is made current only if the pid is still in the filtered list.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].pid == pid) list_->setCurrentIndex(model_->index(int(i)));
    // With the empty state showing, the filter takes the focus instead of the hidden list.
    if (list_->isVisible())
        list_->setFocus(Qt::OtherFocusReason);
    else
        filter_->setFocus(Qt::OtherFocusReason);
}

bool ProcessTab::focusNextPrevChild(bool next) {
    // While a card is up, Tab cycles only through its buttons; the alert wins if both cards are
    // shown.
    QWidget* card = alert_->isVisible() ? alert_ : confirm_->isVisible() ? confirm_ : nullptr;
    if (!card) return QWidget::focusNextPrevChild(next);
    const QList<QPushButton*> buttons = card->findChildren<QPushButton*>();
    // A card without buttons keeps the focus where it is.
    if (buttons.isEmpty()) return true;
    const qsizetype at = buttons.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget()));
    const qsizetype count = buttons.size();
    // Wraps around: with 2 buttons, next from 1 gives 0 and previous from 0 gives 1. Focus outside
    // the card goes to the first or the last button.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : ((at + (next ? 1 : -1)) % count + count) % count;
    buttons.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ProcessTab::keyPressEvent(QKeyEvent* event) {
    // Escape dismisses the confirmation or the alert, as their Cancel and OK do.
    if (event->key() == Qt::Key_Escape && (pending_ || alertError_)) {
        if (alertError_) dismissAlert();
        // If both cards are up, a single Escape closes both.
        if (pending_) cancelRenice();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProcessTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hog area may take up to half the page; the overlays keep covering the whole page.
    hogScroll_->setCap(height() / 2);
    confirm_->setGeometry(rect());
    alert_->setGeometry(rect());
}

bool ProcessTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) {
        // The rows end where the scroll bar begins: the headers end there too.
        const int bar = list_->width() - list_->viewport()->width();
        headers_->setContentsMargins(12, 6, 12 + bar, 6);
    }
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
        // Leave and empty space both clear the hover. The viewport repaints only when the hovered
        // pid actually changes.
        std::int32_t pid = -1;
        if (event->type() == QEvent::MouseMove) {
            const QModelIndex index = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (const ProcessSnapshot* s = model_->at(index.row())) pid = s->pid;
        }
        if (pid != delegate_->hoveredPid) {
            delegate_->hoveredPid = pid;
            list_->viewport()->update();
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint at = me->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        const ProcessSnapshot* s = model_->at(index.row());
        // A left release over a row's "…" area is consumed, even for a row without a menu, so the
        // view never treats it as a plain click.
        if (s && me->button() == Qt::LeftButton &&
            ProcessRowDelegate::menuRect(list_->visualRect(index)).contains(at)) {
            // The menu opens only for the user's own, changeable processes.
            if (s->isModifiable()) openRowMenu(*s, me->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProcessTab::openRowMenu(const ProcessSnapshot& snapshot, const QPoint& globalPos) {
    // The menu deletes itself on close, and popup does not block.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("processRowMenu"));
    menu->setWindowTitle(QStringLiteral("Vantorel Process Menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The path actions (showing it in the file manager and copying it to the clipboard) appear
    // only when the executable path is known.
    if (snapshot.executablePath) {
        const QString path = qs(*snapshot.executablePath);
        menu->addAction(QString::fromUtf8("Im Dateimanager zeigen"),
                        [path] { DesktopLauncher::showInFileManager(path); });
        menu->addAction(QStringLiteral("Pfad kopieren"), [path] { QApplication::clipboard()->setText(path); });
    }
    // The system monitor entry appears only when DesktopLauncher finds such a program.
    if (DesktopLauncher::systemMonitorProgram())
        menu->addAction(QString::fromUtf8("Systemmonitor \u00F6ffnen"), [] { DesktopLauncher::openSystemMonitor(); });
    menu->addSeparator();
    for (const auto& choice : pf::kPriorityChoices) {
        const std::int32_t nice = choice.nice;
        menu->addAction(QString::fromLatin1(choice.title), this,
                        [this, snapshot, nice] { requestRenice(snapshot, nice); });
    }
    menu->popup(globalPos);
}

}  // namespace vtl
