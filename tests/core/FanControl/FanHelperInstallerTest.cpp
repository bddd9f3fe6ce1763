// The helper installer's states from the service manager's answer and the helper's socket,
// and its registration, in virtual time with a helper answered by hand.
#include <gtest/gtest.h>

#include "Services/FanControl/FanHelperInstaller.h"
#include "core/FanControl/FakeFanHelper.h"
#include "core/MonitorTestSupport.h"
#include "platform/sim/SimulatedServiceRegistration.h"

using namespace vtl;
using namespace std::chrono_literals;
using State = FanHelperInstaller::State;
using Unit = ServiceRegistration::UnitState;
using Failure = FanHelperConnectFailure::Kind;
using Problem = FanHelperProblem::Kind;

namespace {

struct Installer {
    vtl::testing::TestRuntime v;
    SimulatedServiceRegistration registration;
    test::FakeFanHelper helper;
    FanHelperInstaller installer{v.rt, registration, helper.connector()};

    State refreshed() {
        installer.refresh();
        v.exec.runUntilIdle();
        return installer.state.value();
    }
};

}  // namespace

TEST(FanHelperInstaller, StateFollowsTheUnitTheLoginAndTheSocket) {
    struct Case {
        const char* name;
        Unit unit;
        bool access;
        std::optional<Failure> connect;
        State expected;
        std::optional<Problem> told;  // what the user is told, besides the state
    };
    const Case cases[] = {
        {"no service manager", Unit::unavailable, true, {}, State::error, Problem::noServiceManager},
        {"not installed", Unit::notInstalled, true, {}, State::notRegistered, Problem::notInstalled},
        {"installed, not enabled", Unit::disabled, true, {}, State::notRegistered, {}},
        {"failed unit", Unit::failed, true, {}, State::error, Problem::failedToStart},
        {"group not yet in this login", Unit::enabled, false, {}, State::requiresApproval, {}},
        {"socket refuses this process", Unit::enabled, true, Failure::accessDenied, State::requiresApproval, {}},
        {"socket served by another user", Unit::enabled, true, Failure::wrongPeer, State::error, Problem::wrongPeer},
        {"answers a ping", Unit::enabled, true, {}, State::enabled, {}},
    };
    for (const auto& c : cases) {
        Installer s;
        s.registration.current = {c.unit, {}};
        // The service manager says why for the states of the unit it knows to be unusable.
        if (c.told && c.unit != Unit::enabled) s.registration.current.problem = FanHelperProblem{*c.told, {}};
        s.registration.accessGranted = c.access;
        if (c.connect) s.helper.refuseNextConnect = FanHelperConnectFailure{*c.connect, "x"};
        EXPECT_EQ(s.refreshed(), c.expected) << c.name;
        const auto& told = s.installer.detail.value();
        EXPECT_EQ(told ? std::optional(told->kind) : std::nullopt, c.told) << c.name;
        EXPECT_EQ(s.installer.isConnected(), c.expected == State::enabled) << c.name;
    }
}

TEST(FanHelperInstaller, AHelperRestartingIsNotUnregistered) {
    Installer s;
    ASSERT_EQ(s.refreshed(), State::enabled);
    s.helper.dropConnection();
    s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "No such file or directory"};
    s.v.exec.runUntilIdle();
    EXPECT_FALSE(s.installer.isConnected());
    s.v.exec.advance(FanHelperInstaller::kReconnectDelay);
    EXPECT_EQ(s.installer.state.value(), State::enabled);
    EXPECT_FALSE(s.installer.isConnected());
    s.v.exec.advance(FanHelperInstaller::kReconnectDelay);  // back after its restart
    EXPECT_EQ(s.installer.state.value(), State::enabled);
    EXPECT_TRUE(s.installer.isConnected());
    EXPECT_EQ(s.helper.connects, 2);
}

TEST(FanHelperInstaller, AHelperThatStaysAwayBecomesAnError) {
    // Reached but silent, or nobody listening on its socket at all.
    for (bool listening : {true, false}) {
        Installer s;
        s.helper.answerHousekeeping = false;  // connects, never answers the ping
        auto refuse = [&] {
            if (!listening)
                s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "Connection refused"};
        };
        refuse();
        s.installer.refresh();
        for (int i = 0; i <= FanHelperInstaller::kReconnectAttempts; ++i) {
            refuse();
            s.v.exec.advance(FanHelperInstaller::kReconnectDelay);
        }
        EXPECT_EQ(s.installer.state.value(), State::error) << listening;
        EXPECT_EQ(s.installer.detail.value(),
                  (FanHelperProblem{listening ? Problem::notAnswering : Problem::stopped, {}}));
        s.v.exec.advance(60s);  // and it stops trying
        if (listening) {
            EXPECT_EQ(s.helper.connects, 1);
        }
    }
}

TEST(FanHelperInstaller, RegistrationReportsItsFailureAndAnEarlierOneIsClearedBySuccess) {
    Installer s;
    s.registration.current = {Unit::disabled, {}};
    s.registration.registerFailure = FanHelperProblem{Problem::cancelled, {}};
    s.installer.registerHelper();
    s.v.exec.runUntilIdle();
    EXPECT_EQ(s.installer.lastError.value(), s.registration.registerFailure);
    EXPECT_EQ(s.installer.state.value(), State::notRegistered);
    s.registration.registerFailure.reset();
    s.installer.registerHelper();
    s.v.exec.runUntilIdle();
    EXPECT_FALSE(s.installer.lastError.value());
    EXPECT_EQ(s.installer.state.value(), State::enabled);
    EXPECT_FALSE(s.installer.isRegistering.value());
}

TEST(FanHelperInstaller, StateNamesRoundTrip) {
    for (State s : {State::notRegistered, State::requiresApproval, State::enabled, State::error})
        EXPECT_EQ(FanHelperInstaller::stateFromName(FanHelperInstaller::stateName(s)), s);
    EXPECT_FALSE(FanHelperInstaller::stateFromName("Enabled"));
}
