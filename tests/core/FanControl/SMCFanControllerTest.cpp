// The fan controller on the simulated Mac in virtual time: states, consent and persistence,
// the supervised verification, manual targets with their watchdog, cap and fail-safes, and
// the road through the privileged helper (answered by hand).
#include <gtest/gtest.h>

#include <fstream>

#include "Models/FanControlSpec.h"
#include "Services/FanControl/SMCFanController.h"
#include "core/FanControl/FakeFanHelper.h"
#include "core/MonitorTestSupport.h"
#include "platform/Platform.h"
#include "platform/sim/SimulatedSMC.h"
#include "platform/sim/SimulatedServiceRegistration.h"
#include "platform/sim/SimulatedSleepInhibitor.h"
#include "platform/sim/SimulatedWorkspace.h"
#include "shared/FanGiveUp.h"

using namespace vtl;
using namespace std::chrono_literals;
using Kind = SMCFanController::StateKind;

namespace {

std::vector<std::string> fileLines(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "<time>\tforce-mode\tF0Md\t-\tok\tMac14,12" -> "force-mode F0Md - ok"
std::vector<std::string> auditSummary(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& l : fileLines(p)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t tab; (tab = l.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(l.substr(start, tab - start));
        f.push_back(l.substr(start));
        if (f.size() == 6) out.push_back(f[1] + " " + f[2] + " " + f[3] + " " + f[4]);
    }
    return out;
}

struct Harness {
    vtl::testing::TestRuntime v;
    monitortest::TempRoot dir;
    std::unique_ptr<Platform> platform = makeSimulatedMac(v.rt);
    std::shared_ptr<sim::SimulatedSMC> smc;
    SMCFanController::Config config;

    Harness() {
        // The simulated SMC's fans follow virtual time.
        smc = sim::SimulatedSMC::makeStandard(&v.clock);
        platform->smc = std::make_unique<sim::SimulatedSMCService>(smc);
        config.auditLogPath = dir.path / "Vantorel" / "fan-audit.log";
    }
    UserDefaults& defaults() { return *platform->defaults; }
    SimulatedWorkspace& workspace() { return static_cast<SimulatedWorkspace&>(*platform->workspace); }
    SimulatedSleepInhibitor& inhibitor() { return static_cast<SimulatedSleepInhibitor&>(*platform->sleepInhibitor); }
    SimulatedServiceRegistration& registration() {
        return static_cast<SimulatedServiceRegistration&>(*platform->services);
    }
    std::unique_ptr<SMCFanController> make(std::shared_ptr<FanHelperInstaller> installer = nullptr) {
        auto c = std::make_unique<SMCFanController>(v.rt, *platform, defaults(), nullptr, std::move(installer), config);
        v.exec.runUntilIdle();
        made = c.get();
        return c;
    }
    // Consent, this model verified and the switch on: ready for targets.
    std::unique_ptr<SMCFanController> makeReady() {
        storeVerified();
        auto c = make();
        c->setEnabled(true);
        return c;
    }
    void storeVerified(const std::string& model = "Mac14,12") {
        defaults().set("fanControl.consent", true);
        defaults().set("fanControl.spec", FanControlSpec::verified().toJSON());
        defaults().set("fanControl.verifiedModel", model);
    }
    // The lines of the controller made last, once its writer has written them.
    std::vector<std::string> audit() {
        if (made) made->auditLog().flush();
        return auditSummary(*config.auditLogPath);
    }
    SMCFanController* made = nullptr;
};

}  // namespace

// ---- States, consent and persistence ----

TEST(SMCFanController, ConsentThenVerificationDecideTheState) {
    Harness h;
    auto c = h.make();
    EXPECT_EQ(c->state().value().kind, Kind::needsConsent);
    c->setConsentGiven(true);
    EXPECT_EQ(c->state().value().kind, Kind::unverified);
    EXPECT_EQ(h.defaults().boolean("fanControl.consent"), true);
    EXPECT_EQ(h.defaults().boolean("fanControl.enabled"), false);
    EXPECT_FALSE(h.defaults().value("fanControl.verifiedModel"));
}

TEST(SMCFanController, StoredChoicesAreTakenBackOnlyWhenTheyAreTheProgramsOwn) {
    struct Case {
        const char* name;
        std::string spec;
        std::string model;
        Kind expected;
    };
    const std::string verified = FanControlSpec::verified().toJSON();
    const Case cases[] = {
        {"verified here", verified, "Mac14,12", Kind::ready},
        {"verified on another model", verified, "Mac15,3", Kind::unverified},
        {"not JSON", "{modeKeyFormat", "Mac14,12", Kind::unverified},
        // A format with more than the fan index would reach printf-like code elsewhere.
        {"foreign format", R"({"modeKeyFormat":"F%s%nMd","targetKeyFormat":"F%dTg","forcedMode":1,"autoMode":0})",
         "Mac14,12", Kind::unverified},
        {"foreign mode bytes", R"({"modeKeyFormat":"F%dMd","targetKeyFormat":"F%dTg","forcedMode":2,"autoMode":0})",
         "Mac14,12", Kind::unverified},
    };
    for (const auto& tc : cases) {
        Harness h;
        h.storeVerified(tc.model);
        h.defaults().set("fanControl.spec", tc.spec);
        auto c = h.make();
        EXPECT_EQ(c->state().value().kind, tc.expected) << tc.name;
    }
}

TEST(SMCFanController, AMachineWithoutAModelIsNeverVerified) {
    Harness h;
    static_cast<TableSysctlProvider&>(*h.platform->sysctl).erase("hw.model");
    h.storeVerified("Unknown");
    auto c = h.make();
    EXPECT_EQ(c->modelIdentifier(), "Unknown");
    EXPECT_FALSE(c->isVerified());
    EXPECT_EQ(c->state().value().kind, Kind::unverified);
    auto test = c->verifyOnThisMac(0);
    EXPECT_FALSE(test.valid());
    EXPECT_TRUE(h.audit().empty());
}

TEST(SMCFanController, NoFanMeansUnsupported) {
    Harness h;
    h.platform->smc = std::make_unique<sim::SimulatedSMCService>(sim::SimulatedSMC::makeEmpty(&h.v.clock));
    h.storeVerified();
    auto c = h.make();
    EXPECT_EQ(c->state().value().kind, Kind::unsupported);
    EXPECT_FALSE(c->hasFans());
}

// ---- Verification ----

TEST(SMCFanController, SafeTestTarget) {
    struct Case {
        double baseline;
        std::optional<double> min, max;
        int expected;
    };
    const Case cases[] = {
        {1250, 1200, 5000, 2000}, {0, {}, {}, 2000},      {4500, 1200, 5000, 4800}, {4200, {}, {}, 4300},
        {0, 4500, {}, 4700},      {0, 1199.75, {}, 1999}, {NAN, {}, {}, 2000},      {0, INFINITY, {}, 2000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SMCFanController::safeTestTarget(c.baseline, c.min, c.max), c.expected) << c.baseline;
}

TEST(SMCFanController, VerificationStoresTheSpecOnceTheFanFollows) {
    Harness h;
    h.defaults().set("fanControl.consent", true);
    auto c = h.make();
    (void)c->verifyOnThisMac(0);
    EXPECT_EQ(c->state().value().kind, Kind::verifying);
    EXPECT_EQ(h.inhibitor().heldCount(), 1);  // sleep waits while a fan is under test
    EXPECT_EQ(h.smc->fan(0).mode, 1);
    h.v.exec.advance(1s);
    EXPECT_EQ(c->state().value().kind, Kind::ready);
    EXPECT_EQ(c->statusNote().value(), "verified");
    EXPECT_EQ(h.smc->fan(0).mode, 0);
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
    EXPECT_EQ(h.defaults().string("fanControl.verifiedModel"), "Mac14,12");
    EXPECT_EQ(FanControlSpec::fromJSON(*h.defaults().data("fanControl.spec")), FanControlSpec::verified());
    EXPECT_EQ(h.audit(), (std::vector<std::string>{"verify-force F0Md 1 ok", "verify-target F0Tg 2000 ok",
                                                   "verify-revert F0Md 0 ok"}));
}

TEST(SMCFanController, AFanThatDoesNotMoveEndsAsNoResponseAfterSixReadings) {
    Harness h;
    h.defaults().set("fanControl.consent", true);
    h.smc->setKeyFailing("F0Ac", true);  // no reading: the baseline stands in, never near the target
    auto c = h.make();
    (void)c->verifyOnThisMac(0);
    h.v.exec.advance(5s);
    EXPECT_EQ(c->state().value().kind, Kind::verifying);
    h.v.exec.advance(1s);
    EXPECT_EQ(c->state().value().kind, Kind::unverified);
    EXPECT_EQ(c->statusNote().value(), "no-response");
    EXPECT_FALSE(h.defaults().value("fanControl.spec"));
    EXPECT_EQ(h.smc->fan(0).mode, 0);
}

TEST(SMCFanController, AFanDrivenByItsDutyIsTestedOnceTheHelperMeasuredIt) {
    for (bool measuredInTime : {true, false}) {
        SCOPED_TRACE(measuredInTime);
        Harness h;
        h.defaults().set("fanControl.consent", true);
        // A duty and no known highest speed yet: the helper measures the fan at its first forcing.
        h.smc->setKey("F0Dc", "ui8 ", {128});
        h.smc->setKeyFailing("F0Mx", true);
        auto c = h.make();
        (void)c->verifyOnThisMac(0);
        h.v.exec.advance(30s);
        EXPECT_EQ(c->state().value().kind, Kind::verifying);
        EXPECT_EQ(h.smc->fan(0).mode, 1);  // kept forced (and its lease renewed) meanwhile
        if (!measuredInTime) {
            h.v.exec.advance(61s);
            EXPECT_EQ(c->state().value().kind, Kind::unverified);
            EXPECT_EQ(c->statusNote().value(), "no-response");
            EXPECT_EQ(h.smc->fan(0).mode, 0);
            continue;
        }
        h.smc->setKeyFailing("F0Mx", false);
        h.v.exec.advance(3s);
        EXPECT_EQ(c->state().value().kind, Kind::ready);
        // The test speed is taken again from the limits as measured.
        EXPECT_EQ(h.audit(), (std::vector<std::string>{"verify-force F0Md 1 ok", "verify-target F0Tg 2000 ok",
                                                       "verify-target F0Tg 2000 ok", "verify-revert F0Md 0 ok"}));
    }
}

TEST(SMCFanController, ARefusedVerificationWriteBlocksAndStillHandsTheFanBack) {
    Harness h;
    h.platform->smc = std::make_unique<sim::SimulatedSMCService>(h.smc, /*privileged=*/false);
    h.defaults().set("fanControl.consent", true);
    auto c = h.make();
    (void)c->verifyOnThisMac(0);
    EXPECT_EQ(c->state().value(), SMCFanController::State::blocked(SMCFanController::Block::refused,
                                                                   std::string(SMCFanController::kRefusedMessage)));
    EXPECT_EQ(c->statusNote().value(), "blocked");
    EXPECT_EQ(h.audit(),
              (std::vector<std::string>{"verify-force F0Md 1 notPermitted", "verify-revert F0Md 0 notPermitted"}));
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
}

TEST(SMCFanController, SleepDuringVerificationHandsTheTestFanBack) {
    Harness h;
    h.defaults().set("fanControl.consent", true);
    h.smc->setKeyFailing("F0Ac", true);
    auto c = h.make();
    (void)c->verifyOnThisMac(0);
    h.workspace().postWillSleep();
    h.v.exec.runUntilIdle();
    EXPECT_EQ(h.smc->fan(0).mode, 0);
    EXPECT_EQ(c->state().value().kind, Kind::unverified);
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
    h.v.exec.advance(10s);  // the abandoned test writes nothing more
    EXPECT_EQ(h.audit().back(), "verify-revert F0Md 0 ok");
    EXPECT_EQ(h.audit().size(), 3u);
}

// ---- Manual targets, watchdog, cap and fail-safes ----

TEST(SMCFanController, TargetsAreClampedToWhatTheFanAccepts) {
    Harness h;
    h.storeVerified();
    h.smc->setNumber("F1Mn", 1200.25);
    auto c = h.make();
    c->setEnabled(true);
    struct Case {
        int fan, asked, written;
    };
    for (auto [fan, asked, written] : {Case{0, 300, 1200}, Case{0, 9000, 5779}, Case{1, 0, 1201}, Case{1, 3000, 3000}})
        EXPECT_EQ(c->clampTarget(asked, fan), written) << asked;
    c->setManual(0, 9000);
    EXPECT_EQ(c->forcedTargets().value(), (std::map<int, int>{{0, 5779}}));
    EXPECT_EQ(h.audit(), (std::vector<std::string>{"force-mode F0Md - ok", "set-target F0Tg 5779 ok"}));
    EXPECT_EQ(c->state().value().kind, Kind::manual);
}

TEST(SMCFanController, NothingIsWrittenWithoutTheSwitchConsentOrVerification) {
    for (int missing = 0; missing < 3; ++missing) {
        Harness h;
        if (missing != 1) h.defaults().set("fanControl.consent", true);
        if (missing != 2) {
            h.defaults().set("fanControl.spec", FanControlSpec::verified().toJSON());
            h.defaults().set("fanControl.verifiedModel", "Mac14,12");
        }
        auto c = h.make();
        if (missing != 0) c->setEnabled(true);
        c->setManual(0, 2000);
        EXPECT_TRUE(c->forcedTargets().value().empty()) << missing;
        EXPECT_TRUE(h.audit().empty()) << missing;
    }
}

TEST(SMCFanController, WatchdogReassertsAndTheCapCountsOnTheContinuousClock) {
    Harness h;
    auto c = h.makeReady();
    c->setManual(0, 3000);
    const auto start = *c->manualSessionStart();
    h.v.exec.advance(60s);
    c->setManual(0, 3500);  // a later target does not extend the session
    EXPECT_EQ(*c->manualSessionStart(), start);
    // The user sets the wall clock back an hour: the cap still counts from the first target.
    h.v.clock.setWall(h.v.clock.wallNow() - std::chrono::hours(1));
    h.v.exec.advance(1800s - 60s);
    EXPECT_EQ(c->state().value().kind, Kind::manual);
    EXPECT_EQ(h.smc->fan(0).mode, 1);
    h.v.exec.advance(5s);
    EXPECT_EQ(c->state().value().kind, Kind::ready);
    EXPECT_EQ(c->statusNote().value(), "auto-reverted-after-timeout");
    EXPECT_FALSE(c->enabled().value());
    EXPECT_EQ(h.smc->fan(0).mode, 0);
    EXPECT_FALSE(c->hasWatchdog());
    EXPECT_EQ(h.audit().back(), "restore-auto F0Md - ok");
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
}

TEST(SMCFanController, AWatchdogStepLaterThanTheLeaseRestoresInsteadOfForcingAgain) {
    Harness h;
    auto c = h.makeReady();
    c->setManual(0, 3000);
    // The machine slept without telling: the continuous clock ran on, no step ran.
    h.v.clock.advance(45s);
    h.v.exec.runUntilIdle();
    EXPECT_TRUE(c->forcedTargets().value().empty());
    EXPECT_FALSE(c->enabled().value());
    EXPECT_EQ(h.smc->fan(0).mode, 0);
}

TEST(SMCFanController, SleepWakeAndTheSwitchReturnFansToAutomatic) {
    enum class Trigger { sleep, wake, switchOff };
    for (Trigger t : {Trigger::sleep, Trigger::wake, Trigger::switchOff}) {
        Harness h;
        auto c = h.makeReady();
        c->setManual(0, 3000);
        c->setManual(1, 3000);
        EXPECT_EQ(h.inhibitor().heldCount(), 1);
        if (t == Trigger::sleep) h.workspace().postWillSleep();
        if (t == Trigger::wake) h.workspace().postDidWake();
        if (t == Trigger::switchOff) c->setEnabled(false);
        h.v.exec.runUntilIdle();
        EXPECT_TRUE(c->forcedTargets().value().empty());
        EXPECT_EQ(c->state().value().kind, Kind::ready);
        EXPECT_EQ(h.smc->fan(0).mode, 0);
        EXPECT_EQ(h.smc->fan(1).mode, 0);
        EXPECT_EQ(h.inhibitor().heldCount(), 0);
        // Manual control has ended, and the switch says so (also at the next start).
        EXPECT_FALSE(c->enabled().value());
        EXPECT_EQ(h.defaults().boolean("fanControl.enabled"), false);
        auto lines = h.audit();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "restore-auto F0Md - ok") +
                      std::count(lines.begin(), lines.end(), "restore-auto F1Md - ok"),
                  2);
    }
}

TEST(SMCFanController, WithdrawingConsentLeavesAForcedFanForced) {
    Harness h;
    auto c = h.makeReady();
    c->setManual(0, 3000);
    c->setConsentGiven(false);
    EXPECT_EQ(c->state().value().kind, Kind::manual);
    EXPECT_EQ(h.smc->fan(0).mode, 1);
}

TEST(SMCFanController, RestoringTheLastForcedFanEndsTheSession) {
    Harness h;
    auto c = h.makeReady();
    c->restoreAuto(0);  // not forced: nothing written
    EXPECT_TRUE(h.audit().empty());
    c->setManual(0, 3000);
    c->restoreAuto(0);
    EXPECT_FALSE(c->manualSessionStart());
    EXPECT_FALSE(c->hasWatchdog());
    EXPECT_EQ(c->state().value().kind, Kind::ready);
    EXPECT_TRUE(c->enabled().value());  // the user's own hand-back leaves the switch as it was
}

TEST(SMCFanController, AnUnsupportedTargetKeyHandsTheFanBackAndForgetsIt) {
    Harness h;
    auto c = h.makeReady();
    c->setManual(0, 3000);
    h.smc->removeKey("F0Tg");
    c->setManual(0, 3200);
    EXPECT_EQ(c->statusNote().value(), "unsupported-key");
    EXPECT_EQ(h.smc->fan(0).mode, 0);
    // The watchdog does not force it again.
    EXPECT_TRUE(c->forcedTargets().value().empty());
    h.v.exec.advance(10s);
    EXPECT_EQ(h.smc->fan(0).mode, 0);
}

TEST(SMCFanController, QuitReturnsForcedFansOnTheDirectRoute) {
    Harness h;
    auto c = h.makeReady();
    c->setManual(1, 3000);
    c->applicationWillTerminate();
    EXPECT_EQ(h.smc->fan(1).mode, 0);
    EXPECT_EQ(h.audit().back(), "restore-auto F1Md - ok");
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
}

// ---- Through the privileged helper ----

namespace {

struct HelperHarness : Harness {
    test::FakeFanHelper helper;
    std::shared_ptr<FanHelperInstaller> installer;
    std::unique_ptr<SMCFanController> controller;

    // `stuck`: fans the helper holds forced, and cannot hand back, before the program starts;
    // `forcedRecords`: what its status lists under that name from the start.
    explicit HelperHarness(Duration quitReplyTimeout = 2s, std::set<int> stuck = {},
                           std::optional<std::string> forcedRecords = std::nullopt) {
        helper.forcedRecords = std::move(forcedRecords);
        helper.forced = stuck;
        helper.refusing = stuck;
        config.quitReplyTimeout = quitReplyTimeout;
        storeVerified();
        installer = std::make_shared<FanHelperInstaller>(v.rt, registration(), helper.connector());
        controller = make(installer);  // a given installer is refreshed at creation
        controller->setEnabled(true);
    }
    std::vector<test::FakeFanHelper::Request> writes() const {
        std::vector<test::FakeFanHelper::Request> out;
        for (const auto& r : helper.log)
            if (r.operation == "writeFanKey") out.push_back(r);
        return out;
    }
    void answerAll() {
        while (!helper.pending.empty()) helper.reply(true);
        v.exec.runUntilIdle();
    }
    bool audited(const std::string& line) {
        auto lines = audit();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

}  // namespace

// A write to the helper is on its way, not done, until the helper answers it; the answer (or,
// from a stopped helper, its absence at the deadline) is heard exactly once.
TEST(SMCFanControllerHelper, WritesGoToTheHelperAsWholeNumbersAndAreDoneOnlyWhenItAnswers) {
    HelperHarness h;
    ASSERT_EQ(h.installer->state.value(), FanHelperInstaller::State::enabled);
    EXPECT_EQ(h.installer->lease(), 20s);
    auto* routing = h.controller->routingWriter();
    std::vector<std::string> answers;
    auto answered = [&](const FanWriteAnswer& a) {
        answers.push_back(a.key + "=" + std::to_string(a.value) + " " + a.result.text() +
                          (a.unanswered ? " unanswered" : ""));
    };
    EXPECT_EQ(routing->writeRPM("F0Tg", 2400.4, answered), FanWriteResult::sent());
    EXPECT_EQ(routing->writeRPM("F0Tg", 2400.5, answered), FanWriteResult::sent());
    EXPECT_EQ(routing->writeByte("F0Md", 1, answered), FanWriteResult::sent());
    auto w = h.writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(std::tuple(w[0].key, w[0].value, w[0].isFloat), std::tuple("F0Tg", 2400, true));
    EXPECT_EQ(w[1].value, 2401);
    EXPECT_EQ(std::tuple(w[2].key, w[2].value, w[2].isFloat), std::tuple("F0Md", 1, false));
    EXPECT_EQ(h.smc->fan(0).mode, 0);           // nothing written by the application itself
    EXPECT_EQ(routing->readRPM("F0Mx"), 5779);  // reads stay direct
    h.v.exec.runUntilIdle();
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(routing->pendingHelperWrites(), 3u);

    h.helper.reply(true);
    h.helper.reply(false, "RPM out of range");
    h.helper.stopped = true;  // the third is never read
    h.v.exec.advance(FanHelperInstaller::kRequestDeadline);
    h.helper.resume();
    h.v.exec.advance(FanHelperInstaller::kRequestDeadline);
    EXPECT_EQ(answers, (std::vector<std::string>{"F0Tg=2400 ok", "F0Tg=2401 notPermitted",
                                                 "F0Md=1 failed(-536870163) unanswered"}));
    EXPECT_EQ(routing->pendingHelperWrites(), 0u);
}

TEST(SMCFanControllerHelper, TheWatchdogFollowsTheHelpersLease) {
    HelperHarness h;
    h.helper.leaseSeconds = "8";
    h.installer->refresh();
    h.v.exec.runUntilIdle();
    h.controller->setManual(0, 3000);
    h.helper.pending.clear();
    h.v.exec.advance(2s);  // a quarter of the lease
    EXPECT_EQ(h.helper.pending.size(), 2u);
}

TEST(SMCFanControllerHelper, ALateRefusalReturnsToAutomaticWithTheHelpersWords) {
    HelperHarness h;
    h.controller->setManual(0, 3000);
    h.controller->setManual(1, 3000);
    h.helper.reply(true);
    h.helper.reply(false, "RPM out of range");
    h.v.exec.runUntilIdle();
    const auto& c = *h.controller;
    EXPECT_TRUE(c.forcedTargets().value().empty());
    EXPECT_TRUE(c.pendingTargets().value().empty());
    EXPECT_EQ(c.state().value(), SMCFanController::State::blocked(SMCFanController::Block::writeFailed,
                                                                  "The fan helper refused F0Tg: RPM out of range", 0));
    EXPECT_TRUE(h.audited("force-mode F0Md - ok"));
    EXPECT_TRUE(h.audited("set-target F0Tg 3000 notPermitted"));
    // The second fan's target, made a moment before the hand-back, is never shown as set.
    h.answerAll();
    EXPECT_TRUE(c.forcedTargets().value().empty());
    auto lines = h.audit();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("restore-auto"); }), 2);
    // No watchdog forces the fans again.
    const auto sent = h.writes().size();
    h.v.exec.advance(30s);
    EXPECT_EQ(h.writes().size(), sent);
    EXPECT_FALSE(c.hasWatchdog());
}

// A helper stopped while a fan is forced (SIGSTOP): the next target goes unanswered. Within the
// deadline the controller says the helper is not answering, shows and logs no target but the
// confirmed one, and sends the hand-back behind the unread writes; once the helper runs again
// the controller is ready, with no fan shown forced.
TEST(SMCFanControllerHelper, AStoppedHelperIsNamedAndAnUnansweredTargetIsNeverSet) {
    HelperHarness h;
    auto& c = *h.controller;
    c.setManual(0, 2000);
    EXPECT_TRUE(c.forcedTargets().value().empty());  // sent, not yet made
    EXPECT_EQ(c.pendingTargets().value(), (std::map<int, int>{{0, 2000}}));
    EXPECT_EQ(c.state().value().kind, Kind::manual);
    h.answerAll();
    EXPECT_EQ(c.forcedTargets().value(), (std::map<int, int>{{0, 2000}}));
    EXPECT_TRUE(c.pendingTargets().value().empty());
    EXPECT_TRUE(h.audited("set-target F0Tg 2000 ok"));

    h.helper.stopped = true;
    c.setManual(0, 2300);
    h.v.exec.advance(FanHelperInstaller::kRequestDeadline - 1ms);
    EXPECT_EQ(c.forcedTargets().value(), (std::map<int, int>{{0, 2000}}));
    EXPECT_EQ(c.pendingTargets().value(), (std::map<int, int>{{0, 2300}}));
    EXPECT_EQ(c.state().value().kind, Kind::manual);
    h.v.exec.advance(1ms);
    EXPECT_EQ(c.state().value(), SMCFanController::State::blocked(SMCFanController::Block::notAnswering,
                                                                  std::string(SMCFanController::kNotAnsweringMessage)));
    EXPECT_EQ(h.installer->state.value(), FanHelperInstaller::State::error);
    EXPECT_EQ(h.installer->detail.value(), (FanHelperProblem{FanHelperProblem::Kind::notAnswering, {}}));
    EXPECT_TRUE(c.forcedTargets().value().empty());
    EXPECT_TRUE(c.pendingTargets().value().empty());
    EXPECT_FALSE(c.hasWatchdog());
    EXPECT_TRUE(h.audited("set-target F0Tg 2300 failed(-536870163)"));
    auto saysSet = [&] {
        if (h.audited("set-target F0Tg 2300 ok")) return true;
        for (const auto& r : h.v.logSink->records())
            if (r.message.find("F0Tg=2300 \u2192 ok") != std::string::npos) return true;
        return false;
    };
    EXPECT_FALSE(saysSet());
    // The hand-back waits behind what the helper has not read.
    ASSERT_FALSE(h.helper.pending.empty());
    EXPECT_EQ(std::tuple(h.helper.pending.back().key, h.helper.pending.back().value), std::tuple("F0Md", 0));

    h.helper.resume();
    h.v.exec.runUntilIdle();
    EXPECT_EQ(h.installer->state.value(), FanHelperInstaller::State::enabled);
    EXPECT_EQ(c.state().value().kind, Kind::ready);
    EXPECT_TRUE(c.forcedTargets().value().empty());
    EXPECT_FALSE(saysSet());
    EXPECT_TRUE(h.audited("restore-auto F0Md - ok"));
}

TEST(SMCFanControllerHelper, ALostConnectionWhileForcedReturnsToAutomatic) {
    HelperHarness h;
    h.controller->setManual(0, 3000);
    h.helper.dropConnection();
    h.v.exec.runUntilIdle();
    EXPECT_TRUE(h.controller->forcedTargets().value().empty());
    EXPECT_TRUE(h.controller->pendingTargets().value().empty());
    EXPECT_EQ(h.controller->state().value().kind, Kind::blocked);
    EXPECT_EQ(h.controller->state().value().message, SMCFanController::kConnectionLostMessage);
    EXPECT_FALSE(h.controller->enabled().value());
    // While it is not connected, a write is not reported as made.
    EXPECT_EQ(h.controller->routingWriter()->writeByte("F0Md", 1),
              FanWriteResult::failed(RoutingFanWriter::kHelperUnreachable));
    // The helper answers again: the block is over without anyone opening the page again.
    h.v.exec.advance(FanHelperInstaller::kReconnectDelay);
    h.v.exec.runUntilIdle();
    EXPECT_TRUE(h.installer->isConnected());
    EXPECT_EQ(h.controller->state().value().kind, Kind::ready);
}

TEST(SMCFanControllerHelper, AFanTheHelperGaveUpIsNamedAndTheHelpersWordsGoToTheLog) {
    HelperHarness h;
    h.controller->setManual(1, 3000);
    h.helper.reply(false, "Fan 1 returned to automatic: reads 0 RPM at duty 140/255");
    h.v.exec.runUntilIdle();
    EXPECT_EQ(h.controller->state().value().reason, SMCFanController::Block::fanGivenUp);
    EXPECT_EQ(h.controller->state().value().fan, 1);
    bool logged = false;
    for (const auto& r : h.v.logSink->records())
        logged = logged || (r.level == LogLevel::error && r.message.find("reads 0 RPM") != std::string::npos);
    EXPECT_TRUE(logged);
    // A refusal is the helper's verdict, not its absence: it stays until the page is shown again.
    h.installer->refresh();
    h.v.exec.runUntilIdle();
    EXPECT_EQ(h.controller->state().value().kind, Kind::blocked);
}

// The helper's refusal says why it handed the fan back; the card words each reason of its own
// and names the fan that stood still. Words the helper does not use are never read as a reason.
TEST(SMCFanControllerHelper, TheHelpersRefusalIsReadForWhyItGaveTheFanBack) {
    using B = SMCFanController::Block;
    struct Case {
        int fan;
        std::string message;
        B reason;
        std::optional<int> stillFan;
    };
    const Case cases[] = {
        {0, fangiveup::refusal(0, fangiveup::otherFanStill(1, 0)), B::otherFanStill, 1},
        {1, fangiveup::refusal(1, fangiveup::otherFanStill(12, 1)), B::otherFanStill, 12},
        {0, fangiveup::refusal(0, "fan 0 stands still while forced"), B::fanGivenUp, std::nullopt},
        {0, fangiveup::refusal(0, "fan 0 does not follow its pwm"), B::fanGivenUp, std::nullopt},
        {0, fangiveup::refusal(0, "fan x stands still while fan 0 is forced"), B::fanGivenUp, std::nullopt},
        {0, fangiveup::refusal(0, "fan -1 stands still while fan 0 is forced"), B::fanGivenUp, std::nullopt},
        {0, fangiveup::refusal(0, "fan 1 stands still"), B::fanGivenUp, std::nullopt},
        {0, "fan 1 stands still while fan 0 is forced", B::writeFailed, std::nullopt},
        {0, "RPM out of range", B::writeFailed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        HelperHarness h;
        h.controller->setManual(c.fan, 3000);
        h.helper.reply(false, c.message);
        h.v.exec.runUntilIdle();
        const auto state = h.controller->state().value();
        EXPECT_EQ(state.kind, Kind::blocked);
        EXPECT_EQ(state.reason, c.reason);
        EXPECT_EQ(state.fan, c.fan);
        EXPECT_EQ(state.stillFan, c.stillFan);
        EXPECT_NE(state.message.find(c.message), std::string::npos) << state.message;
        EXPECT_TRUE(h.controller->forcedTargets().value().empty());
    }
}

TEST(SMCFanControllerHelper, SleepIsHeldUntilTheHelperAnsweredTheRestore) {
    HelperHarness h;
    h.controller->setManual(0, 3000);
    while (!h.helper.pending.empty()) h.helper.reply(true);
    h.v.exec.runUntilIdle();
    h.workspace().postWillSleep();
    h.v.exec.runUntilIdle();
    EXPECT_TRUE(h.controller->forcedTargets().value().empty());
    EXPECT_EQ(h.inhibitor().heldCount(), 1);
    ASSERT_EQ(h.helper.pending.size(), 1u);
    EXPECT_EQ(std::tuple(h.helper.pending.front().key, h.helper.pending.front().value), std::tuple("F0Md", 0));
    h.helper.reply(true);
    h.v.exec.runUntilIdle();
    EXPECT_EQ(h.inhibitor().heldCount(), 0);
}

TEST(SMCFanControllerHelper, QuitAsksTheHelperAndRecordsItsAnswer) {
    for (bool answered : {true, false}) {
        // Unanswered, quitting waits no longer than it may (here not at all).
        HelperHarness h(answered ? 2s : 0s);
        h.controller->setManual(0, 3000);
        h.helper.stopped = !answered;
        h.controller->applicationWillTerminate();
        EXPECT_EQ(h.helper.log.back().operation, "restoreAuto");
        EXPECT_EQ(h.audit().back(), answered ? "restore-auto F0Md - ok" : "restore-auto F0Md - failed(-536870163)");
        EXPECT_TRUE(h.controller->forcedTargets().value().empty());
        EXPECT_EQ(h.inhibitor().heldCount(), 0);
    }
}

TEST(SMCFanControllerHelper, WithoutTheHelperTheApplicationNeverWritesAFanItself) {
    Harness h;
    h.storeVerified();
    h.registration().current = {ServiceRegistration::UnitState::disabled, {}};
    test::FakeFanHelper helper;
    auto installer = std::make_shared<FanHelperInstaller>(h.v.rt, h.registration(), helper.connector());
    auto direct = DirectSMCFanWriter::make(*h.platform->smc);
    RoutingFanWriter routing(h.v.exec, std::move(direct), installer, /*directWrites=*/false);
    installer->refresh();
    h.v.exec.runUntilIdle();
    EXPECT_EQ(installer->state.value(), FanHelperInstaller::State::notRegistered);
    EXPECT_EQ(routing.fanCount(), 2);
    EXPECT_EQ(routing.writeByte("F0Md", 1), FanWriteResult::notPermitted());
    EXPECT_EQ(routing.writeRPM("F0Tg", 3000), FanWriteResult::notPermitted());
    EXPECT_EQ(h.smc->fan(0).mode, 0);
    EXPECT_TRUE(helper.log.empty());
}

// Fan 1's mode file refuses writes once both fans are forced; then the user hands it back (its
// Automatic button, or manual control switched off). The helper keeps it forced and keeps
// trying, and hands fan 0 back with the failed write. The controller shows fan 1 under manual
// control, writes nothing more to it, and asks the helper until its status no longer lists the
// fan: then fan 1 is automatic. No block says the fans are back under automatic control.
TEST(SMCFanControllerHelper, AFailedHandBackKeepsTheFanForcedUntilTheHelperReturnsIt) {
    for (bool switchOff : {false, true}) {
        SCOPED_TRACE(switchOff ? "manual control off" : "Automatic");
        HelperHarness h;
        auto& c = *h.controller;
        c.setManual(0, 2000);
        c.setManual(1, 2000);
        while (!h.helper.pending.empty()) h.helper.replyAsDaemon();
        h.v.exec.runUntilIdle();
        ASSERT_EQ(c.forcedTargets().value(), (std::map<int, int>{{0, 2000}, {1, 2000}}));
        h.helper.refusing = {1};
        if (switchOff)
            c.setEnabled(false);
        else
            c.restoreAuto(1);
        // The controller hands fan 0 back too once it hears of the failure: answered as well.
        while (!h.helper.pending.empty()) {
            while (!h.helper.pending.empty()) h.helper.replyAsDaemon();
            h.v.exec.runUntilIdle();
        }
        EXPECT_EQ(h.helper.forced, std::set<int>{1});
        EXPECT_EQ(c.stillForced().value(), std::set<int>{1});
        EXPECT_TRUE(c.forcedTargets().value().empty());
        EXPECT_TRUE(c.pendingTargets().value().empty());
        EXPECT_EQ(c.state().value(), SMCFanController::State::of(Kind::manual));
        EXPECT_EQ(c.enabled().value(), !switchOff);
        EXPECT_TRUE(h.audited("restore-auto F1Md - notPermitted"));

        // The helper keeps trying; nothing forces the fan again meanwhile.
        const auto writes = h.writes().size();
        auto asked = [&] {
            return std::count_if(h.helper.log.begin(), h.helper.log.end(),
                                 [](const auto& r) { return r.operation == "status"; });
        };
        const auto before = asked();
        h.v.exec.advance(30s);
        EXPECT_EQ(c.stillForced().value(), std::set<int>{1});
        EXPECT_EQ(c.state().value().kind, Kind::manual) << c.state().value().message;
        EXPECT_EQ(h.writes().size(), writes);
        EXPECT_GE(asked() - before, 25);

        h.helper.acceptWrites(1);
        h.v.exec.advance(h.config.stillForcedPoll);
        EXPECT_TRUE(c.stillForced().value().empty());
        EXPECT_EQ(c.state().value().kind, Kind::ready);
        // Once automatic, nobody asks any more.
        const auto after = asked();
        h.v.exec.advance(30s);
        EXPECT_EQ(asked(), after);
    }
}

// Fan 1's mode file refuses writes when the helper is killed and started again: its start
// cannot hand the fan back. Once it answers again, its status names fan 1 still forced, and so
// does the controller until the helper returns it; a fan it did hand back is automatic.
TEST(SMCFanControllerHelper, AFanTheRestartedHelperCouldNotHandBackIsShownForced) {
    HelperHarness h;
    auto& c = *h.controller;
    c.setManual(0, 2000);
    c.setManual(1, 2000);
    while (!h.helper.pending.empty()) h.helper.replyAsDaemon();
    h.v.exec.runUntilIdle();
    h.helper.refusing = {1};
    h.helper.restart();
    h.v.exec.runUntilIdle();
    // The hand-backs sent at the loss find no connection, and the helper is looked for at once.
    EXPECT_FALSE(c.enabled().value());
    h.v.exec.advance(h.config.stillForcedPoll);
    ASSERT_TRUE(h.installer->isConnected());
    EXPECT_EQ(c.stillForced().value(), std::set<int>{1});
    EXPECT_EQ(c.state().value().kind, Kind::manual);
    h.helper.acceptWrites(1);
    h.v.exec.advance(h.config.stillForcedPoll);
    EXPECT_TRUE(c.stillForced().value().empty());
    EXPECT_EQ(c.state().value().kind, Kind::ready);
}

// A fan the helper holds forced that this program never forced (an earlier run's, or one whose
// number changed when a chip was reloaded or added) is shown forced once the helper answers,
// until the helper returns it; nothing forces or writes it meanwhile.
TEST(SMCFanControllerHelper, AFanTheHelperHoldsFromBeforeIsShownForced) {
    HelperHarness h(2s, {3});
    auto& c = *h.controller;
    h.v.exec.runUntilIdle();
    EXPECT_EQ(c.stillForced().value(), std::set<int>{3});
    EXPECT_EQ(c.state().value().kind, Kind::manual);
    EXPECT_TRUE(h.writes().empty());
    h.helper.acceptWrites(3);
    h.v.exec.advance(h.config.stillForcedPoll);
    EXPECT_TRUE(c.stillForced().value().empty());
    EXPECT_EQ(c.state().value().kind, Kind::ready);
}

// A record the helper cannot place names no fan number: it is shown forced all the same, asked
// about every poll, and no longer once the helper's status stops listing it.
TEST(SMCFanControllerHelper, ARecordTheHelperCannotPlaceIsShownForcedUntilItsStatusDropsIt) {
    const std::string mode = "device_sys_devices_virtual_hwmon_hwmon4_it87_pwm1_enable";
    const std::string target = "device_sys_devices_virtual_hwmon_hwmon4_it87_fan1_target";
    HelperHarness h(2s, {}, mode + "," + target);
    auto& c = *h.controller;
    h.v.exec.runUntilIdle();
    EXPECT_EQ(c.stillForcedRecords().value(), (std::vector<std::string>{mode, target}));
    EXPECT_TRUE(c.stillForced().value().empty());
    EXPECT_TRUE(h.writes().empty());
    auto asked = [&] {
        return std::count_if(h.helper.log.begin(), h.helper.log.end(),
                             [](const auto& r) { return r.operation == "status"; });
    };
    const auto before = asked();
    h.v.exec.advance(h.config.stillForcedPoll);
    EXPECT_EQ(asked(), before + 1);
    h.helper.forcedRecords = mode;
    h.v.exec.advance(h.config.stillForcedPoll);
    EXPECT_EQ(c.stillForcedRecords().value(), std::vector<std::string>{mode});
    // A helper that does not answer leaves them as they were.
    h.helper.stopped = true;
    h.helper.forcedRecords = "";
    h.v.exec.advance(FanHelperInstaller::kRequestDeadline + h.config.stillForcedPoll);
    EXPECT_EQ(c.stillForcedRecords().value(), std::vector<std::string>{mode});
    h.helper.resume();
    h.v.exec.advance(FanHelperInstaller::kRequestDeadline + h.config.stillForcedPoll);
    EXPECT_TRUE(c.stillForcedRecords().value().empty());
    const auto after = asked();
    h.v.exec.advance(10 * h.config.stillForcedPoll);
    EXPECT_EQ(asked(), after);
}

TEST(SMCFanControllerHelper, TheHelpersForcedRecordsAreReadFromItsStatusAndNamedAsAPersonTellsTheFan) {
    using Status = std::map<std::string, std::string>;
    using Names = std::vector<std::string>;
    EXPECT_EQ(FanHelperInstaller::forcedRecordsOf(Status{{"forcedFans", ""}}), Names{});
    EXPECT_EQ(FanHelperInstaller::forcedRecordsOf(Status{{"forcedRecords", ""}}), Names{});
    EXPECT_EQ(FanHelperInstaller::forcedRecordsOf(Status{{"forcedRecords", "a,b,+2 more"}}),
              (Names{"a", "b", "+2 more"}));
    struct Case {
        Names records;
        Names labels;
    };
    const std::string virt = "device_sys_devices_virtual_hwmon_hwmon4_";
    const std::vector<Case> cases = {
        // A record as the helper names it now carries its chip's name, whatever the device.
        {{"chip_sys_devices_platform_nct6775.656~nct6775~hwmon3.4711_pwm3_enable"}, {"nct6775 pwm3"}},
        {{"chip~dell%5Fsmm~hwmon12.88+_pwm1_enable", "chip~dell%5Fsmm~hwmon12.88+_fan1_target"}, {"dell_smm pwm1"}},
        {{"chip~it87~hwmon9.7_fan2_target"}, {"it87 fan2"}},
        // An older helper's records. A chip without a device: its name follows its hwmonN,
        // underscores and all.
        {{virt + "it87_pwm1_enable"}, {"it87 pwm1"}},
        {{"device_tmp_vtl-x_sys_devices_virtual_hwmon_hwmon12_dell_smm_pwm3_enable"}, {"dell_smm pwm3"}},
        // Its target beside its mode is the same fan; a target alone is named by its fan.
        {{virt + "it87_pwm2_enable", virt + "it87_fan2_target"}, {"it87 pwm2"}},
        {{virt + "it87_fan2_target"}, {"it87 fan2"}},
        // Two chips of one name: one fan to look for under that name.
        {{virt + "it87_pwm1_enable", "device_sys_devices_virtual_hwmon_hwmon5_it87_pwm1_enable"}, {"it87 pwm1"}},
        // A chip with a device: where its path ends and its name begins cannot be told.
        {{"device_sys_devices_platform_nct6775.656_nct6775_pwm3_enable"}, {"pwm3"}},
        // A record named after the attribute's path: the hwmonN it had.
        {{"_sys_class_hwmon_hwmon3_pwm2_enable"}, {"hwmon3 pwm2"}},
        // The records that did not fit the status, and a folder that could not be read.
        {{virt + "it87_pwm1_enable", "+3 more"}, {"it87 pwm1", "+3"}},
        {{"records"}, {"\u2026"}},
        {{"device_x_pwm_enable", "device_x_apwm1_enable"}, {"\u2026"}},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(FanHelperInstaller::forcedRecordLabels(tc.records), tc.labels) << tc.records.front();
}

TEST(SMCFanControllerHelper, TheHelpersForcedFansAreReadFromItsStatus) {
    using Status = std::map<std::string, std::string>;
    EXPECT_EQ(FanHelperInstaller::forcedFansOf(Status{{"forcedFans", ""}}), std::set<int>{});
    EXPECT_EQ(FanHelperInstaller::forcedFansOf(Status{{"forcedFans", "0,1"}}), (std::set<int>{0, 1}));
    EXPECT_EQ(FanHelperInstaller::forcedFansOf(Status{{"forcedFans", "1"}}), std::set<int>{1});
    for (const char* bad : {"x", "1,,2", "-1", "1;2", " 1"})
        EXPECT_EQ(FanHelperInstaller::forcedFansOf(Status{{"forcedFans", bad}}), std::nullopt) << bad;
    EXPECT_EQ(FanHelperInstaller::forcedFansOf(Status{{"version", "1"}}), std::nullopt);
}
