#include "Controllers/PollingModeDriver.h"

namespace vtl {

PollingModeDriver::PollingMode PollingModeDriver::rule(bool popoverShown, bool dashboardVisible, bool onBattery) {
    if (popoverShown || dashboardVisible) return PollingMode::active;
    return onBattery ? PollingMode::batterySaver : PollingMode::background;
}

void PollingModeDriver::applyRule() {
    if (stopped_) return;
    coordinator_.setPollingMode(rule(popoverShown_, dashboardVisible_, coordinator_.isOnBattery()));
}

void PollingModeDriver::applyInitial() {
    popoverShown_ = false;
    applyRule();
}

void PollingModeDriver::popoverDidShow() {
    popoverShown_ = true;
    if (!stopped_) coordinator_.setPollingMode(PollingMode::active);
}

void PollingModeDriver::popoverDidClose() {
    popoverShown_ = false;
    applyRule();
}

void PollingModeDriver::dashboardVisibilityChanged(bool visible) {
    dashboardVisible_ = visible;
    applyRule();
}

void PollingModeDriver::powerStateChanged() {
    if (popoverShown_) return;
    applyRule();
}

}  // namespace vtl
