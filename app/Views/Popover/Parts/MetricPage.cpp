/*
 * Builds the frame shared by metric pages: an outer layout holding the ScrollView, whose content
 * widget holds a column with the cards' layout followed by a stretch. The WhileShown member ties
 * work to visibility. Its callback re-reads the coordinator and then re-checks the Tab stop. The
 * show handler does the same on each show, and the hide handler tells it the page is gone.
 */
#include "Views/Popover/Parts/MetricPage.h"

#include <QVBoxLayout>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Parts/ScrollView.h"

namespace vtl {

// refresh() runs before updatePageStop() so that the stop check sees the controls that the refresh
// has just shown, hidden, enabled or disabled.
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
    // Named as the page's tab by the frame that shows the page.
    scroll_ = new ScrollView([this] { return accessibleName(); });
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
    // cards() hands out this inner layout, and setColumn() changes both its spacing and the outer
    // column's.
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
    // isVisibleTo(content) judges a control against the page content, not the screen, so the check
    // gives the same answer while the page itself is still being shown.
    for (const QWidget* w : content->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(content)) {
            hasControl = true;
            break;
        }
    // The view takes Tab focus itself only when the scan finds no enabled, visible control with
    // Tab focus.
    scroll_->setStop(!hasControl);
}

void MetricPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen the page does no work at all.
    whileShown_.hidden();
}

}  // namespace vtl
