/*
 * Implements the popover's vertical scroll area and a focus ring overlaid on itself. The view
 * takes no focus until setStop makes it a Tab stop. focusInEvent shows the ring only for keyboard
 * focus. The ring is hidden on focus out and resized with the view.
 */
#include "Views/Popover/Parts/ScrollView.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "Views/ThinScrollBar.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

// The ring that shows the keyboard is on the view itself: drawn over its edge, it takes no
// clicks and is there only while the view has the focus from a key.
class FocusRing final : public QWidget {
  public:
    explicit FocusRing(QWidget* over) : QWidget(over) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(VTLTheme::accent(), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px stroke inset 1.5 px so the antialiased ring stays inside the view's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
};

}  // namespace

ScrollView::ScrollView(std::function<QString()> name, QWidget* parent)
    : QScrollArea(parent), name_(std::move(name)), ring_(new FocusRing(this)) {
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    useThinScrollBar(*this);
}

void ScrollView::setStop(bool stop) {
    const Qt::FocusPolicy policy = stop ? Qt::TabFocus : Qt::NoFocus;
    if (focusPolicy() != policy) setFocusPolicy(policy);
}

bool ScrollView::focusNextPrevChild(bool next) {
    const QWidget* from = focusWidget();
    // QScrollArea's version scrolls the newly focused widget into view; when the focused widget
    // became disabled or hidden, QWidget's step moves focus without scrolling.
    if (from && (!from->isEnabled() || !from->isVisible())) return QWidget::focusNextPrevChild(next);
    return QScrollArea::focusNextPrevChild(next);
}

void ScrollView::keyPressEvent(QKeyEvent* e) {
    // Only unmodified Home and End are handled here, jumping to top or bottom; other keys, Page Up
    // and Page Down included, go to QScrollArea.
    if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    else if (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    else
        return QScrollArea::keyPressEvent(e);
    e->accept();
}

void ScrollView::focusInEvent(QFocusEvent* e) {
    QScrollArea::focusInEvent(e);
    const bool byKeys = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                        e->reason() == Qt::ShortcutFocusReason;
    // Click or programmatic focus leaves the ring hidden; raise keeps it above viewport and scroll
    // bar.
    if (!byKeys) return;
    ring_->setGeometry(rect());
    ring_->raise();
    ring_->show();
}

void ScrollView::focusOutEvent(QFocusEvent* e) {
    QScrollArea::focusOutEvent(e);
    ring_->hide();
}

void ScrollView::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    ring_->setGeometry(rect());
}

}  // namespace vtl
