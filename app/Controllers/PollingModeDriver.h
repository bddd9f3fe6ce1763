#pragma once
#include <cstdint>
#include <memory>

#include "Services/Coordinator/MetricsCoordinator.h"

namespace vtl {

// Tells the coordinator how fast to sample from what the user can see: active while the
// popover or the dashboard is visible, otherwise background on mains power and battery saver
// on battery. Qt-free, so that the rule and its events run in virtual time in tests. The power
// source is asked on a worker: a mode that depends on it is set when the answer is back.
class PollingModeDriver {
  public:
    using PollingMode = MetricsCoordinator::PollingMode;

    explicit PollingModeDriver(MetricsCoordinator& coordinator) : coordinator_(coordinator) {}

    static PollingMode rule(bool popoverShown, bool dashboardVisible, bool onBattery);

    // At construction: the popover is not shown yet.
    void applyInitial();
    void popoverDidShow();
    void popoverDidClose();
    void dashboardVisibilityChanged(bool visible);
    // The system's power-state notification: ignored while the popover is shown.
    void powerStateChanged();

    // The program is quitting: from now on no event changes the mode (windows that close on
    // the way out must not start the loop again).
    void stop() { stopped_ = true; }

    bool isPopoverShown() const { return popoverShown_; }
    bool isDashboardVisible() const { return dashboardVisible_; }

  private:
    void applyRule();

    MetricsCoordinator& coordinator_;
    bool popoverShown_ = false;
    bool dashboardVisible_ = false;
    bool stopped_ = false;
    std::uint64_t asked_ = 0;  // the newest question for the power source
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl
