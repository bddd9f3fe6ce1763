// Which polling mode the menu bar asks for, as the popover, the dashboard and the power
// source change. Virtual time over the simulated Mac.
#include <gtest/gtest.h>

#include "Controllers/PollingModeDriver.h"
#include "UiTestSupport.h"

namespace vtl {
namespace {

using Mode = MetricsCoordinator::PollingMode;

// Each test gets a fresh virtual runtime and coordinator. The driver is built on that coordinator,
// so TearDown stops the refresh task, drains the executor, then destroys the driver before the
// coordinator.
class PollingModeDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        coordinator = makeMetricsCoordinator(env.rt, *env.platform, env.localization);
        driver = std::make_unique<PollingModeDriver>(*coordinator);
    }
    void TearDown() override {
        coordinator->cancelRefreshTask();
        env.exec.runUntilIdle();
        driver.reset();
        coordinator.reset();
        // A second drain runs whatever work the two resets left queued.
        env.exec.runUntilIdle();
    }
    // Once the power source's answer is back.
    Mode mode() {
        // Without draining, the mode read here could still be the one from before the last driver
        // call.
        env.exec.runUntilIdle();
        return coordinator->pollingMode().value();
    }

    testing::VirtualRuntime env;
    std::unique_ptr<MetricsCoordinator> coordinator;
    std::unique_ptr<PollingModeDriver> driver;
};

TEST(PollingModeRule, TableOfSituations) {
    struct Case {
        bool popover, dashboard, battery;
        Mode expected;
    };
    // Six of the eight flag combinations. An open popover gives active on either power source, and
    // so does the dashboard on battery. With neither open, the result is background on AC and
    // batterySaver on battery.
    const Case cases[] = {
        {true, false, false, Mode::active},      {true, false, true, Mode::active},
        {false, true, true, Mode::active},       {true, true, true, Mode::active},
        {false, false, false, Mode::background}, {false, false, true, Mode::batterySaver},
    };
    // The flags stream as digits, so a failing row prints like "001".
    for (const auto& c : cases)
        EXPECT_EQ(PollingModeDriver::rule(c.popover, c.dashboard, c.battery), c.expected)
            << c.popover << c.dashboard << c.battery;
}

TEST_F(PollingModeDriverTest, InitialModeFollowsThePowerSource) {
    env.power().setOnBattery(true);
    driver->applyInitial();
    EXPECT_EQ(mode(), Mode::batterySaver);
    env.power().setOnBattery(false);
    // applyInitial reads the power source again on each call, so the second call follows the
    // switch back to AC.
    driver->applyInitial();
    EXPECT_EQ(mode(), Mode::background);
}

TEST_F(PollingModeDriverTest, PopoverOpenIsActiveAndClosingAppliesTheRule) {
    driver->applyInitial();
    driver->popoverDidShow();
    EXPECT_EQ(mode(), Mode::active);
    // An immediate tick follows the switch to active.
    EXPECT_TRUE(coordinator->hasRefreshTask());

    // No powerStateChanged call is made here; closing the popover applies the rule with the
    // current battery state.
    env.power().setOnBattery(true);
    driver->popoverDidClose();
    EXPECT_EQ(mode(), Mode::batterySaver);

    // With the dashboard open, closing the popover stays active.
    driver->dashboardVisibilityChanged(true);
    driver->popoverDidShow();
    driver->popoverDidClose();
    EXPECT_EQ(mode(), Mode::active);
}

TEST_F(PollingModeDriverTest, ClosingTheDashboardUnderAnOpenPopoverStaysActive) {
    driver->applyInitial();
    driver->dashboardVisibilityChanged(true);
    driver->popoverDidShow();
    // With the popover still open, the rule gives active whatever the dashboard does; closing the
    // popover on AC then gives background.
    driver->dashboardVisibilityChanged(false);
    EXPECT_EQ(mode(), Mode::active);
    driver->popoverDidClose();
    EXPECT_EQ(mode(), Mode::background);
}

TEST_F(PollingModeDriverTest, PowerStateChangesApplyOnlyWhileThePopoverIsClosed) {
    driver->applyInitial();
    driver->popoverDidShow();
    env.power().setOnBattery(true);
    // The popover is open, so the rule's answer is active even on battery.
    driver->powerStateChanged();
    EXPECT_EQ(mode(), Mode::active);
    driver->popoverDidClose();
    EXPECT_EQ(mode(), Mode::batterySaver);
    env.power().setOnBattery(false);
    driver->powerStateChanged();
    EXPECT_EQ(mode(), Mode::background);
}

TEST_F(PollingModeDriverTest, TheLoopRunsAtThePaceOfTheChosenMode) {
    // Battery saver doubles the interval: a tick every 2 s at the default 1 s setting.
    env.power().setOnBattery(true);
    driver->applyInitial();
    coordinator->start();
    env.exec.runUntilIdle();
    // The log sink counts lines, so at least one start message must have appeared once the queue
    // is drained.
    const auto ticksBefore = env.logSink->count("MetricsCoordinator started");
    EXPECT_GE(ticksBefore, 1u);
    EXPECT_TRUE(env.logSink->contains("mode=batterySaver, interval=2"));
    driver->popoverDidShow();
    env.exec.runUntilIdle();
    // Opening the popover switches the loop to active pacing, which is logged with a 1 s interval.
    EXPECT_TRUE(env.logSink->contains("mode=active, interval=1"));
}

}  // namespace
}  // namespace vtl
