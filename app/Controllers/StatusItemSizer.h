#pragma once
#include <functional>
#include <optional>
#include <string>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "platform/async/Executor.h"
#include "platform/observe/Cancellable.h"

namespace vtl {

// Keeps the status item exactly as wide as its strip: recomputes the width when a setting or
// a label text of the strip changes (at most once per 80 ms), and never while the popover
// hangs from the item; the owed resize follows when it closes. Qt-free: the host supplies the
// measurement and applies the width.
class StatusItemSizer {
  public:
    struct Host {
        std::function<bool()> hasStrip;        // a button with the strip exists
        std::function<double()> contentWidth;  // the strip's content width now
        std::function<bool()> popoverShown;
        std::function<void(double width)> apply;  // set item length and frames
    };

    static constexpr double kMinimumWidth = 24;
    static constexpr Duration kThrottle = std::chrono::milliseconds(80);

    // With a clock, the throttle arms its timer only while a change is held back.
    StatusItemSizer(MetricsCoordinator& coordinator, Executor& main, Host host, const Clock* clock = nullptr);

    // max(ceil(content width), 24).
    static double itemWidth(double contentWidth);
    void recalculateStripSize();
    // Installs the seven streams (settings and the strip's label texts), each after the first
    // without duplicates, merged and throttled. One recalculation follows at once.
    void observeStripSizeSignals();
    // After the popover closed: resize if a width is owed.
    void popoverDidClose();

    const std::optional<double>& deferredStripWidth() const { return deferredStripWidth_; }

  private:
    MetricsCoordinator& coordinator_;
    Executor& main_;
    const Clock* clock_;
    Host host_;
    std::optional<double> deferredStripWidth_;
    std::optional<Cancellable> stripSizeCancellable_;
};

}  // namespace vtl
