/*
 * A vertical list of rows, one per tile id, whose contents come from the `build_` callback and
 * whose final order goes out through the `write_` callback. `setOrder` replaces every row through
 * `rebuild` only when the order differs and no drag is running; `rebuild` also restores focus and
 * splices the new controls into the window's Tab order. An event filter on each row records a left
 * press, turns movement past the start-drag distance into a drag, and reorders `order_` live on
 * every move. Release hands the order to `write_` exactly once, so during a drag `order_` holds an
 * order not yet written.
 */
#include "Views/Popover/Settings/TileList.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace vtl {

TileList::TileList(RowBuilder build, OrderWriter write, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), write_(std::move(write)) {
    // No margins or spacing here; each row carries its own 2 px top and bottom margin.
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

QWidget* TileList::rowFor(const std::string& id) const {
    for (const Row& r : rows_)
        if (r.id == id) return r.widget;
    return nullptr;
}

void TileList::setOrder(const std::vector<std::string>& order) {
    // Rebuilding mid-drag would replace the row being dragged and discard the order being shown;
    // an equal order skips the rebuild, so repeated refreshes keep the rows and their focus.
    if (dragging_ || order == order_) return;
    order_ = order;
    rebuild();
}

void TileList::rebuild() {
    // The control that had the focus in a row has it again in that row's new copy.
    std::optional<std::string> focusRow;
    QString focusName;
    if (QWidget* focus = QApplication::focusWidget())
        for (const Row& r : rows_)
            if (r.widget->isAncestorOf(focus)) {
                focusRow = r.id;
                focusName = focus->objectName();
            }
    for (Row& r : rows_) {
        layout_->removeWidget(r.widget);
        // `deleteLater` defers destruction to the event loop, so a row whose event is still being
        // handled is not destroyed underneath it.
        r.widget->deleteLater();
    }
    rows_.clear();
    for (const std::string& id : order_) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("tileRow_") + QString::fromStdString(id));
        row->setContentsMargins(0, 2, 0, 2);
        build_(id, *row);
        // Presses that a child control accepts stay with that control; only presses that reach the
        // row itself can start a drag.
        row->installEventFilter(this);
        layout_->addWidget(row);
        rows_.push_back({id, row});
    }
    // New widgets join the end of the window's Tab order; the rows' controls belong where the
    // list is, after the last Tab stop before it.
    QWidget* before = previousInFocusChain();
    // Walk back to the last Tab stop before the list, skipping the old rows' controls, which still
    // exist until their deferred deletion; reaching `this` means there is none.
    while (before != this && (!(before->focusPolicy() & Qt::TabFocus) || isAncestorOf(before)))
        before = before->previousInFocusChain();
    for (const Row& r : rows_)
        for (QWidget* w : r.widget->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            // Chains each Tab-focusable child after the previous one; with stop B before the list
            // and rows holding s1, u1 and s2, the order becomes B, s1, u1, s2.
            if (before != this) QWidget::setTabOrder(before, w);
            before = w;
        }
    // Focus is restored only for a named widget whose row id is still in the order.
    if (QWidget* row = focusRow && !focusName.isEmpty() ? rowFor(*focusRow) : nullptr) {
        // Only a widget on screen takes the focus; the layout would show the row later.
        row->show();
        if (auto* again = row->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
    }
}

void TileList::relayout() {
    // The rows stay (the dragged one holds the mouse); only their places change.
    for (const std::string& id : order_) {
        QWidget* w = rowFor(id);
        layout_->removeWidget(w);
        layout_->addWidget(w);
    }
}

bool TileList::eventFilter(QObject* watched, QEvent* event) {
    auto* row = qobject_cast<QWidget*>(watched);
    // Only events for current rows are handled; anything else goes to the default filter.
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.widget == row; });
    if (it == rows_.end()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) break;
            pressed_ = it->id;
            pressPos_ = e->globalPosition().toPoint();
            // Consuming the press stops a drag gesture from also acting as a click on the row.
            return true;
        }
        case QEvent::MouseMove: {
            if (!pressed_) break;
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->globalPosition().toPoint();
            if (!dragging_) {
                // Manhattan distance: a move of (4, 5) counts as 9, below Qt's default distance of
                // 10, so nothing happens yet.
                if ((at - pressPos_).manhattanLength() < QApplication::startDragDistance()) return true;
                dragging_ = pressed_;
                auto* dim = new QGraphicsOpacityEffect(rowFor(*dragging_));
                dim->setOpacity(0.4);
                rowFor(*dragging_)->setGraphicsEffect(dim);
            }
            dragOver(at);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !pressed_) break;
            endDrag();
            return true;
        }
        default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TileList::dragOver(const QPoint& globalPos) {
    const QPoint local = mapFromGlobal(globalPos);
    for (const Row& r : rows_) {
        // Row geometry is in the list's coordinates; a pointer between rows or outside the list
        // changes nothing.
        if (!r.widget->geometry().contains(local)) continue;
        const std::string& destination = r.id;
        if (destination == *dragging_) return;
        auto from = std::find(order_.begin(), order_.end(), *dragging_);
        auto to = std::find(order_.begin(), order_.end(), destination);
        if (from == order_.end() || to == order_.end()) return;
        // Downwards it lands just after the row it entered, upwards just before it.
        const auto toIndex = to - order_.begin();
        order_.erase(from);
        order_.insert(order_.begin() + toIndex, *dragging_);
        // `relayout` rather than `rebuild`, so the dragged row is kept and only its place in the
        // layout changes.
        relayout();
        return;
    }
}

void TileList::endDrag() {
    // A press without a drag is cleared here and writes nothing.
    pressed_.reset();
    if (!dragging_) return;
    if (QWidget* w = rowFor(*dragging_)) w->setGraphicsEffect(nullptr);
    // Cleared before writing, so a `setOrder` that the write leads to is not blocked by the drag
    // guard.
    dragging_.reset();
    write_(order_);
}

}  // namespace vtl
