#include "Views/Popover/Parts/MetricPage.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/ThinScrollBar.h"

namespace vtl {
namespace {

// Brings a widget that the Tab key focuses into view, but stays where it is when focus only
// moves on because the focused widget was disabled or hidden (a button that is pressed and
// then waits): pressing a button never scrolls its page. It is no Tab stop of its own (a
// screen reader would hear a nameless stop before the page's first control): Page Up and Page
// Down that a focused control leaves alone come up to it and scroll.
class PageScrollArea final : public QScrollArea {
  public:
    PageScrollArea() { setFocusPolicy(Qt::NoFocus); }

  protected:
    bool focusNextPrevChild(bool next) override {
        const QWidget* from = focusWidget();
        if (from && (!from->isEnabled() || !from->isVisible())) return QWidget::focusNextPrevChild(next);
        return QScrollArea::focusNextPrevChild(next);
    }
};

}  // namespace

MetricPage::MetricPage(MetricsCoordinator& coordinator, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      frames_(coordinator.runtime().main, coordinator.runtime().clock),
      whileShown_(*this, WhileShown::coordinatorChanges(coordinator_), [this] { refresh(); }) {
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
}

void MetricPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the page does no work at all.
    whileShown_.hidden();
}

}  // namespace vtl
