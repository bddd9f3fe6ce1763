#pragma once
#include <QObject>

#include <functional>
#include <vector>

#include "platform/observe/Cancellable.h"

namespace vtl {

class MetricsCoordinator;

// What a view observes only while it is on screen. The observations are made when the view is
// shown and dropped when it is hidden, so a hidden view does no work; the changes they announce
// within one turn of the event loop make one redraw, queued after that turn, and a redraw still
// queued when the view is hidden is dropped. The view calls shown() from its showEvent and
// hidden() from its hideEvent.
class WhileShown {
  public:
    // Makes the observations: each calls `changed` when what it watches changes.
    using Observe = std::function<std::vector<Cancellable>(const std::function<void()>& changed)>;

    // Observes every change the coordinator announces.
    static Observe coordinatorChanges(const MetricsCoordinator& coordinator);

    WhileShown(QObject& owner, Observe observe, std::function<void()> redraw);
    WhileShown(const WhileShown&) = delete;
    WhileShown& operator=(const WhileShown&) = delete;

    // Makes the observations; false (and nothing done) while they are made already. The view
    // draws what it shows now itself.
    bool shown();
    void hidden();
    bool isObserving() const { return observing_; }

  private:
    void changed();

    QObject& owner_;
    Observe observe_;
    std::function<void()> redraw_;
    std::vector<Cancellable> observations_;
    bool observing_ = false;
    bool queued_ = false;
};

}  // namespace vtl
