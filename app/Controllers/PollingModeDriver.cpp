/*
 * Turns the driver's visibility flags and the power source into a polling mode for the
 * coordinator. Each event updates a flag, then applyRule either sets active at once or asks the
 * power source and sets the mode in a callback. asked_ numbers each question so that a late answer
 * to an older one is dropped, and stop() silences every path.
 */
#include "Controllers/PollingModeDriver.h"

namespace vtl {

PollingModeDriver::PollingMode PollingModeDriver::rule(bool popoverShown, bool dashboardVisible, bool onBattery) {
    if (popoverShown || dashboardVisible) return PollingMode::active;
    return onBattery ? PollingMode::batterySaver : PollingMode::background;
}

void PollingModeDriver::applyRule() {
    if (stopped_) return;
    const std::uint64_t asked = ++asked_;
    if (popoverShown_ || dashboardVisible_) {
        coordinator_.setPollingMode(rule(popoverShown_, dashboardVisible_, false));
        return;
    }
    // The power source is read on a worker; only the newest question's answer is applied.
    coordinator_.checkOnBattery([this, alive = std::weak_ptr<bool>(alive_), asked](bool onBattery) {
        // alive_ dies with the driver, so a callback arriving after destruction returns before it
        // touches any member.
        if (alive.expired() || stopped_ || asked != asked_) return;
        coordinator_.setPollingMode(rule(popoverShown_, dashboardVisible_, onBattery));
    });
}

void PollingModeDriver::applyInitial() {
    popoverShown_ = false;
    applyRule();
}

void PollingModeDriver::popoverDidShow() {
    popoverShown_ = true;
    ++asked_;  // an answer still out would apply an older rule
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
