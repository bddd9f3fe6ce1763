#pragma once
#include <QWidget>

#include <optional>

#include "Views/FrameClock.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/WhileShown.h"
#include "platform/observe/Cancellable.h"

class QVBoxLayout;

namespace vtl {

class MetricsCoordinator;
class ScrollView;

// The frame of a metric page: a vertical scroll view (ScrollView) around one leading column of
// cards, 14 px apart and 14 px in; the view is a Tab stop of its own only while no control on
// the page is one. A page keeps no readings of its own: while it is on
// screen it redraws from the coordinator on each change the coordinator announces, at most
// once per turn of the event loop; off screen it does not observe the coordinator at all.
class MetricPage : public QWidget {
    Q_OBJECT
  public:
    ~MetricPage() override;

    // Re-reads the coordinator and updates every block (what a change notification does).
    virtual void refresh() = 0;
    bool isObserving() const { return whileShown_.isObserving(); }

  protected:
    explicit MetricPage(MetricsCoordinator& coordinator, QWidget* parent = nullptr);

    // The column that holds the page's cards; a stretch below them keeps the cards on top.
    QVBoxLayout& cards() { return *cards_; }
    // A page laid out more loosely than the cards' 14/14 sets its own inset and spacing.
    void setColumn(int inset, int spacing);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    MetricsCoordinator& coordinator_;
    // The pace of the animations on this page (bars, fades); their widgets take it.
    FrameClock frames_;

  private:
    // The scroll view is a Tab stop of its own only while no control on the page is one.
    void updatePageStop();

    ScrollView* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    WhileShown whileShown_;
};

}  // namespace vtl
