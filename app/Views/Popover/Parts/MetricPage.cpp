#include "Views/Popover/Parts/MetricPage.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/AccessibleFigure.h"
#include "Views/ThinScrollBar.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

// The ring that shows the keyboard is on the page itself: drawn over the page's edge, it takes
// no clicks and is there only while the page has the focus from a key.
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
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
};

// Brings a widget that the Tab key focuses into view, but stays where it is when focus only
// moves on because the focused widget was disabled or hidden (a button that is pressed and
// then waits): pressing a button never scrolls its page. Page Up and Page Down, Home and End
// that a focused control leaves alone come up to it and scroll. Where the page has no control
// of its own it is a Tab stop itself, a panel named as the page's tab (a screen reader hears no
// nameless stop), so the keyboard alone scrolls every page.
class PageScrollArea final : public QScrollArea, public AccessibleFigure {
  public:
    PageScrollArea() : ring_(new FocusRing(this)) { setFocusPolicy(Qt::NoFocus); }

    QAccessible::Role accessibleRole() const override { return QAccessible::Pane; }
    // The page is named by the frame that shows it, and renamed with the language.
    QString accessibleFigureName() const override {
        return parentWidget() ? parentWidget()->accessibleName() : QString();
    }

  protected:
    bool focusNextPrevChild(bool next) override {
        const QWidget* from = focusWidget();
        if (from && (!from->isEnabled() || !from->isVisible())) return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier)
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        else if (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier)
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        else
            return QScrollArea::keyPressEvent(e);
        e->accept();
    }
    void focusInEvent(QFocusEvent* e) override {
        QScrollArea::focusInEvent(e);
        const bool byKeys = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason ||
                            e->reason() == Qt::ShortcutFocusReason;
        if (!byKeys) return;
        ring_->setGeometry(rect());
        ring_->raise();
        ring_->show();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QScrollArea::focusOutEvent(e);
        ring_->hide();
    }
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        ring_->setGeometry(rect());
    }

  private:
    FocusRing* ring_;
};

}  // namespace

MetricPage::MetricPage(MetricsCoordinator& coordinator, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      frames_(coordinator.runtime().main, coordinator.runtime().clock),
      whileShown_(*this, WhileShown::coordinatorChanges(coordinator_), [this] {
          refresh();
          updatePageStop();
      }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new PageScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    useThinScrollBar(*scroll_);
    outer->addWidget(scroll_);

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(14, 14, 14, 14);
    col->setSpacing(14);
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(14);
    col->addLayout(holder);
    col->addStretch(1);
    column_ = col;
    cards_ = holder;
    scroll_->setWidget(page);
}

MetricPage::~MetricPage() = default;

void MetricPage::setColumn(int inset, int spacing) {
    column_->setContentsMargins(inset, inset, inset, inset);
    column_->setSpacing(spacing);
    cards_->setSpacing(spacing);
}

void MetricPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (whileShown_.shown()) refresh();
    updatePageStop();
}

void MetricPage::updatePageStop() {
    // A page on its way out lets the mouse through and takes no focus either.
    if (testAttribute(Qt::WA_TransparentForMouseEvents)) return;
    QWidget* content = scroll_->widget();
    bool hasControl = false;
    for (const QWidget* w : content->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(content)) {
            hasControl = true;
            break;
        }
    const Qt::FocusPolicy policy = hasControl ? Qt::NoFocus : Qt::TabFocus;
    if (scroll_->focusPolicy() != policy) scroll_->setFocusPolicy(policy);
}

void MetricPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the page does no work at all.
    whileShown_.hidden();
}

}  // namespace vtl
