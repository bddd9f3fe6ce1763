/*
 * Makes observations while a view is shown, drops them when it is hidden, and merges change
 * callbacks into one queued redraw. changed() sets queued_ and posts a single call on the owner;
 * until that call runs, further changes add nothing. When it runs it clears queued_ and redraws
 * only if still observing.
 */
#include "Views/WhileShown.h"

#include "Services/Coordinator/MetricsCoordinator.h"

namespace vtl {

WhileShown::Observe WhileShown::coordinatorChanges(const MetricsCoordinator& coordinator) {
    // The coordinator is captured by reference, so it must outlive every observation made here.
    return [&coordinator](const std::function<void()>& changed) {
        std::vector<Cancellable> out;
        out.push_back(coordinator.objectWillChange().sink([changed](const std::monostate&) { changed(); }));
        return out;
    };
}

WhileShown::WhileShown(QObject& owner, Observe observe, std::function<void()> redraw)
    : owner_(owner), observe_(std::move(observe)), redraw_(std::move(redraw)) {}

bool WhileShown::shown() {
    // A second shown() without hidden() keeps the observations already made.
    if (observing_) return false;
    observing_ = true;
    observations_ = observe_([this] { changed(); });
    return true;
}

void WhileShown::hidden() {
    // queued_ stays as it is; a call already posted clears it and, seeing observing_ false, draws
    // nothing.
    observing_ = false;
    observations_.clear();
}

void WhileShown::changed() {
    if (queued_) return;
    queued_ = true;
    // Queued on the owner: dropped with it.
    QMetaObject::invokeMethod(
        &owner_,
        [this] {
            queued_ = false;
            if (observing_) redraw_();
        },
        Qt::QueuedConnection);
}

}  // namespace vtl
