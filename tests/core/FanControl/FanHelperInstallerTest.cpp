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
    // Nobody listening on its socket: tried a few times (a restart takes a moment), then named.
    Installer s;
    auto refuse = [&] { s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "Connection refused"}; };
    refuse();
    s.installer.refresh();
    for (int i = 0; i <= FanHelperInstaller::kReconnectAttempts; ++i) {
        refuse();
        s.v.exec.advance(FanHelperInstaller::kReconnectDelay);
    }
    EXPECT_EQ(s.installer.state.value(), State::error);
    EXPECT_EQ(s.installer.detail.value(), (FanHelperProblem{Problem::stopped, {}}));
    s.v.exec.advance(60s);  // and, unfollowed, it stops trying
    EXPECT_EQ(s.helper.connects, 0);
}

// A stopped helper (SIGSTOP) holds the connection open and answers nothing: it is named as not
// answering once the ping's deadline passes, not retried, and followed again the moment it
// answers anything, without anyone asking.
TEST(FanHelperInstaller, AHelperThatHoldsTheConnectionAndSaysNothingIsNotAnswering) {
    for (bool wasEnabled : {false, true}) {
        Installer s;
        if (wasEnabled) {
            ASSERT_EQ(s.refreshed(), State::enabled);
        }
        s.helper.stopped = true;
        s.installer.refresh();
        s.v.exec.runUntilIdle();
        s.v.exec.advance(FanHelperInstaller::kRequestDeadline - 1ms);
        EXPECT_EQ(s.installer.state.value(), wasEnabled ? State::enabled : State::notRegistered) << wasEnabled;
        s.v.exec.advance(1ms);
        EXPECT_EQ(s.installer.state.value(), State::error) << wasEnabled;
        EXPECT_EQ(s.installer.detail.value(), (FanHelperProblem{Problem::notAnswering, {}}));
        EXPECT_TRUE(s.installer.isSilent());
        EXPECT_FALSE(s.installer.isConnected());
        // Asked again (the page shown again), it sends nothing more to pile up unread.
        const auto sent = s.helper.log.size();
        s.installer.refresh();
        s.v.exec.advance(60s);
        EXPECT_EQ(s.helper.log.size(), sent);
        EXPECT_EQ(s.installer.state.value(), State::error);
        EXPECT_EQ(s.helper.connects, 1);

        s.helper.resume();
        s.v.exec.runUntilIdle();
        EXPECT_EQ(s.installer.state.value(), State::enabled) << wasEnabled;
        EXPECT_FALSE(s.installer.detail.value());
        EXPECT_TRUE(s.installer.isConnected());
        EXPECT_FALSE(s.installer.isSilent());
    }
}

// Every request sent has a deadline: its caller hears the answer or, instead, exactly once, that
// none came; the answer that comes later still tells that the helper runs again.
TEST(FanHelperInstaller, ARequestGetsItsAnswerOrItsDeadlineOnce) {
    Installer s;
    ASSERT_EQ(s.refreshed(), State::enabled);
    std::vector<std::string> heard;
    auto write = [&](std::int64_t value) {
        return s.installer.send(
            [&, value](FanControlXPC& helper) {
                helper.writeFanKey("F0Tg", value, true, [&heard, value](bool ok, std::optional<std::string>) {
                    heard.push_back(std::to_string(value) + (ok ? " ok" : " refused"));
                });
            },
            [&heard, value](FanHelperInstaller::RequestFailure f) {
                heard.push_back(std::to_string(value) + (f.unanswered ? " unanswered" : " lost"));
            });
    };
    ASSERT_TRUE(write(1000));
    s.v.exec.runUntilIdle();
    s.helper.reply(true);
    s.v.exec.advance(FanHelperInstaller::kRequestDeadline);
    s.helper.stopped = true;
    ASSERT_TRUE(write(1300));
    s.v.exec.advance(FanHelperInstaller::kRequestDeadline);
    EXPECT_EQ(heard, (std::vector<std::string>{"1000 ok", "1300 unanswered"}));
    EXPECT_EQ(s.installer.state.value(), State::error);
    // Silent, it still gets what it is sent: it reads it in order once it runs again.
    ASSERT_TRUE(write(0));
    s.helper.resume();
    s.v.exec.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"1000 ok", "1300 unanswered", "0 ok"}));
    EXPECT_EQ(s.installer.state.value(), State::enabled);
    s.v.exec.advance(60s);
    EXPECT_EQ(heard.size(), 3u);
}

// While the card is on screen the installer follows a helper that cannot act, however long it
// stays away; once nobody looks, it stops.
TEST(FanHelperInstaller, AFollowedHelperIsSeenComingBack) {
    Installer s;
    auto watching = std::make_unique<Cancellable>(s.installer.follow());
    s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "No such file or directory"};
    s.installer.refresh();
    for (int i = 0; i <= FanHelperInstaller::kReconnectAttempts; ++i) {
        s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "No such file or directory"};
        s.v.exec.advance(FanHelperInstaller::kReconnectDelay);
    }
    ASSERT_EQ(s.installer.state.value(), State::error);
    for (int i = 0; i < 10; ++i) {
        s.helper.refuseNextConnect = FanHelperConnectFailure{Failure::unreachable, "No such file or directory"};
        s.v.exec.advance(FanHelperInstaller::kFollowInterval);
    }
    EXPECT_EQ(s.installer.state.value(), State::error);
    s.v.exec.advance(FanHelperInstaller::kFollowInterval);  // started again
    EXPECT_EQ(s.installer.state.value(), State::enabled);
    EXPECT_FALSE(s.installer.detail.value());

    // A unit that is not enabled yet is looked at again too.
    s.registration.current = {Unit::disabled, {}};
    ASSERT_EQ(s.refreshed(), State::notRegistered);
    s.registration.current = {Unit::enabled, {}};
    s.v.exec.advance(FanHelperInstaller::kFollowInterval);
    EXPECT_EQ(s.installer.state.value(), State::enabled);

    watching.reset();
    s.registration.current = {Unit::disabled, {}};
    ASSERT_EQ(s.refreshed(), State::notRegistered);
    s.registration.current = {Unit::enabled, {}};
    s.v.exec.advance(60s);
    EXPECT_EQ(s.installer.state.value(), State::notRegistered);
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
