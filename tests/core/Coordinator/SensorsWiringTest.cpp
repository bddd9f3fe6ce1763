/*
 * Drives a MetricsCoordinator built by the CoordinatorTest fixture through a virtual executor and
 * checks what its ticks publish for temperatures, fans, battery, thermal state, CPU cluster clocks
 * and the ANE. The second case pins how many smoother samples start-up takes, and the third checks
 * that quiet preferences keep a background tick from touching the SMC.
 */
#include <gtest/gtest.h>

#include "core/Coordinator/MetricsCoordinatorTestSupport.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedThermalStateSource.h"

namespace vtl::testing {
namespace {

class SensorsWiringTest : public CoordinatorTest {};

TEST_F(SensorsWiringTest, TicksCarryTemperaturesFansThermalStateAndClusterClocks) {
    make();
    // The first temperature is read while the coordinator is built, and published on the next
    // turn of the main loop.
    exec.runUntilIdle();
    ASSERT_TRUE(coordinator->temperature().latest.value());
    // Active mode starts the refresh loop. Two virtual seconds let it tick, and then cancelling
    // the task and draining the executor freeze the published values before the checks.
    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
    exec.runUntilIdle();
    exec.advance(seconds(2));
    coordinator->cancelRefreshTask();
    exec.runUntilIdle();

    const auto& cpu = coordinator->cpu().latest.value();
    ASSERT_TRUE(cpu);
    EXPECT_TRUE(cpu->pCoreCurrentFrequencyMHz);
    EXPECT_TRUE(cpu->eCoreCurrentFrequencyMHz);
    EXPECT_EQ(coordinator->fan().latest.value().fans.size(), 2u);
    const auto& t = coordinator->temperature().latest.value();
    ASSERT_TRUE(t && t->cpuMaxC && t->batteryC);
    EXPECT_NEAR(*t->batteryC, 31.5, 1e-6);
    EXPECT_EQ(coordinator->battery().latest.value().has_value(), true);

    auto& thermal = dynamic_cast<sim::SimulatedThermalStateSource&>(*platform->thermal);
    // The published level follows the simulated source without another tick, and state 2 is
    // expected to read as serious.
    thermal.setThermalState(2);
    exec.runUntilIdle();
    EXPECT_EQ(coordinator->thermal().latest.value().level, ThermalStats::Level::serious);
    EXPECT_EQ(coordinator->ane().latest.value(), ANEReading::empty(clock));
}

TEST_F(SensorsWiringTest, StartUpReadsTheTemperaturesOnce) {
    make();
    // Each pass pushes one CPU sample into the median smoother.
    EXPECT_EQ(coordinator->temperature().smoother().samples.size(), 1u);
}

TEST_F(SensorsWiringTest, AQuietBackgroundTickLeavesFansAndTemperaturesAlone) {
    make(quietPreferences());
    auto& smc = *dynamic_cast<sim::SimulatedSMCService&>(*platform->smc).smc();
    // The SMC's call count is taken before and after the tick, so an equal count shows the quiet
    // tick made no sensor or fan read at all.
    auto calls = smc.callCount();
    tick();
    EXPECT_EQ(smc.callCount(), calls);
    EXPECT_EQ(coordinator->fan().latest.value(), FanStats::empty(clock));
}

}  // namespace
}  // namespace vtl::testing
