// The purge service's states, errors and waits, with a stand-in for the privileged run, in
// virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "Services/Memory/MemoryPurgeService.h"
#include "platform/UserDefaults.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using Outcome = Authorization::Outcome;
using PurgeError = MemoryPurgeService::PurgeError;
using PurgeResult = MemoryPurgeService::PurgeResult;
// Bytes in a gibibyte, used for readings and results.
constexpr std::uint64_t GiB = 1ull << 30;

// Counts the runs (each would ask the system for a password) and answers as told; an answer
// left unset keeps the helper running until the test finishes it. A missing helper or launcher
// is answered as the real run answers it: named, and nothing started.
class FakeAuthorization final : public Authorization {
  public:
    // The helper path that not-found outcomes and error texts name.
    std::string toolPath() const override { return "/usr/local/libexec/vantorel/VantorelPurgeHelper"; }
    // Counts requests to stop runs still waiting; the timeout test expects exactly one.
    void endRuns() override { ++ended; }
    // Stores the completion before any answer, so finish() can deliver it later. A missing helper
    // or launcher answers notFound at once without counting a run. Otherwise the run is counted,
    // and the preset answer, if any, is delivered immediately.
    void runTool(std::function<void(Outcome)> completion) override {
        pending = std::move(completion);
        if (!executable) return finish(Outcome{Outcome::Kind::notFound, 0, {}, toolPath()});
        if (launcherMissing) return finish(Outcome{Outcome::Kind::notFound, 0, {}, *launcherMissing});
        ++runs;
        if (answer) finish(*answer);
    }
    // std::exchange clears pending before the call, so each completion runs at most once, and a
    // finish() with nothing pending does nothing.
    void finish(Outcome o) {
        if (auto c = std::exchange(pending, nullptr)) c(std::move(o));
    }

    bool executable = true;
    std::optional<std::string> launcherMissing;
    // Defaults to a clean exit with status 0; tests reset it to leave the run waiting.
    std::optional<Outcome> answer = Outcome{Outcome::Kind::exited, 0, {}};
    int runs = 0;
    int ended = 0;
    std::function<void(Outcome)> pending;
};

// The interface language of the texts under test.
struct EnglishInterface {
    // Fixes the preferred languages to English, so localizedDescription gives the texts below
    // until a test sets another preference.
    Localization l10n{[] { return std::vector<std::string>{"en"}; }};
};

struct PurgeFixture : ::testing::Test {
    testing::TestRuntime v;
    EnglishInterface english;
    FakeAuthorization auth;
    MemoryUserDefaults defaults;
    // Declared after the runtime, authorization and defaults it is built from, so those are
    // initialized first.
    MemoryPurgeService service{v.rt, auth, defaults};
    // The first reading is taken before the helper runs and the second after the settle pause; any
    // further call repeats the last entry.
    std::vector<std::uint64_t> readings{9 * GiB, 6 * GiB};
    int measured = 0;

    // Returns the reading for the current call count and then advances the count, clamping to the
    // last entry.
    static Task<std::uint64_t> reading(PurgeFixture* f) {
        co_return f->readings.at(std::min<std::size_t>(f->measured++, f->readings.size() - 1));
    }
    // Starts a purge with a factory for the used-memory reading, so each measurement calls
    // reading() afresh.
    Task<void> run() {
        return service.runPurge([this] { return reading(this); });
    }
};

// One authorization outcome and what the service must make of it: the error kind and code, the
// text in the interface language, and a line the log must contain.
struct OutcomeCase {
    const char* name;
    Outcome::Kind kind;
    int status;
    const char* detail;
    PurgeError::Kind error;
    std::int32_t code;
    const char* text;
    const char* logLine;
};

TEST_F(PurgeFixture, FailedRunsPublishTheErrorKeepTheLastResultAndNeverAskTwice) {
    using K = Outcome::Kind;
    using E = PurgeError::Kind;
    // Each outcome is answered immediately. Exit 126 maps to a cancelled prompt with code 0, and
    // 127 to a failed authorization. Any other exit status becomes a failed purge with that
    // status. A signal or a start failure becomes status -1, with the detail appearing only in the
    // log. notFound names the path with code 0, and noAgent adds an explanation to the 127 text.
    static const OutcomeCase cases[] = {
        {"dismissed dialog", K::exited, 126, "", E::authCancelledByUser, 0, "Speicher-Freigabe abgebrochen.",
         "purge failed: Speicher-Freigabe abgebrochen."},
        {"refused", K::exited, 127, "", E::authFailed, 127, "Autorisierung fehlgeschlagen (status 127).",
         "purge failed: Autorisierung fehlgeschlagen (status 127)."},
        {"helper failed", K::exited, 1, "", E::purgeFailed, 1, "purge endete mit Status 1.",
         "purge failed: purge endete mit Status 1."},
        {"helper killed", K::signalled, 9, "", E::purgeFailed, -1, "purge endete mit Status -1.",
         "purge failed (unknown): the helper was ended by signal 9"},
        {"not startable", K::failed, 0, "could not start pkexec: Out of memory", E::purgeFailed, -1,
         "purge endete mit Status -1.", "purge failed (unknown): could not start pkexec: Out of memory"},
        {"helper vanished", K::notFound, 0, "", E::purgeBinaryNotFound, 0,
         "/usr/local/libexec/vantorel/VantorelPurgeHelper nicht gefunden. Freeing memory needs the installed "
         "program: the Vantorel package, or sudo make install.",
         "purge failed: /usr/local/libexec"},
        // pkexec's 127 both for a refusal and for nobody to ask: the second says so.
        {"no authentication agent", K::noAgent, 127, "", E::authFailed, 127,
         "Autorisierung fehlgeschlagen (status 127). No authentication agent answered: the desktop's polkit agent "
         "asks for the password, and none is running.",
         "purge failed: Autorisierung fehlgeschlagen (status 127). No authentication agent answered"},
    };
    // A result from an earlier run, which every failure must leave in place.
    const PurgeResult earlier{8 * GiB, 5 * GiB, 1.0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same state: the earlier result, a fresh answer, a zero run
        // count and an empty log.
        service.lastResult.set(earlier);
        auth.answer = Outcome{c.kind, c.status, c.detail};
        auth.runs = 0;
        v.logSink->clear();
        auto task = run();
        v.exec.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(auth.runs, 1) << "a refusal or failure is never followed by a second prompt";
        EXPECT_FALSE(service.isRunning.value());
        ASSERT_TRUE(service.lastError.value());
        EXPECT_EQ(service.lastError.value()->kind, c.error);
        EXPECT_EQ(service.lastError.value()->code, c.code);
        EXPECT_EQ(service.lastError.value()->localizedDescription(english.l10n), c.text);
        EXPECT_EQ(service.lastResult.value(), earlier);
        EXPECT_TRUE(v.logSink->contains(c.logLine));
        // Only the before reading was taken; measured is reset for the next case.
        EXPECT_EQ(measured, 1) << "no second measurement after a failure";
        measured = 0;
    }
    // The next run asks again, and its success clears the error.
    auth.answer = Outcome{Outcome::Kind::exited, 0, {}};
    // A success takes the after reading only once the settle pause has passed, so the executor is
    // advanced by that pause. runs ends at 2 because the loop's last case left it at 1.
    auto again = run();
    v.exec.advance(MemoryPurgeService::kSettlePause);
    ASSERT_TRUE(again.isDone());
    EXPECT_EQ(auth.runs, 2);
    EXPECT_FALSE(service.lastError.value());
}

TEST_F(PurgeFixture, AfterIsMeasuredOnlyOnceTheHelperHasExitedAndTheInterfaceWaitsMeanwhile) {
    // No answer is set, so the helper stays pending until auth.finish().
    auth.answer.reset();
    // The clock moves before the run starts, so the elapsed time checked below does not include
    // these 5 s.
    v.clock.advance(std::chrono::seconds(5));
    auto task = run();
    v.exec.runUntilIdle();
    EXPECT_TRUE(service.isRunning.value());
    // The before reading is taken before the helper is asked.
    EXPECT_EQ(measured, 1);
    // A password dialog may stay open for minutes; the run keeps waiting, nothing else blocks.
    v.exec.advance(std::chrono::minutes(4));
    EXPECT_EQ(measured, 1);
    EXPECT_FALSE(task.isDone());

    // A second request while one runs changes nothing.
    auto second = run();
    // The second call returns at once without asking again.
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(auth.runs, 1);
    EXPECT_TRUE(service.isRunning.value());

    // The helper exits; the after reading then waits for kSettlePause.
    auth.finish(Outcome{Outcome::Kind::exited, 0, {}});
    v.exec.runUntilIdle();
    EXPECT_EQ(measured, 1) << "measured before the pause after the helper's end";
    v.exec.advance(MemoryPurgeService::kSettlePause);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(measured, 2);
    EXPECT_FALSE(service.isRunning.value());
    ASSERT_TRUE(service.lastResult.value());
    EXPECT_EQ(service.lastResult.value()->beforeUsedBytes, 9 * GiB);
    EXPECT_EQ(service.lastResult.value()->afterUsedBytes, 6 * GiB);
    // Four minutes of waiting plus the settle pause gives 240.6 s. So kSettlePause is 0.6 s, and
    // elapsed time counts from the run's start.
    EXPECT_DOUBLE_EQ(service.lastResult.value()->elapsedSeconds, 4 * 60 + 0.6);
    // 9, 6 and 3 GiB written out in bytes.
    EXPECT_TRUE(v.logSink->contains("purge ok: before=9663676416, after=6442450944, freed=3221225472"));
}

TEST_F(PurgeFixture, AtTheTimeoutTheRequestEndsSoALatePasswordRunsNothing) {
    auth.answer.reset();
    auto task = run();
    // One second short of kHelperTimeout nothing has ended yet; the next second reaches it.
    v.exec.advance(MemoryPurgeService::kHelperTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(service.isRunning.value());
    EXPECT_EQ(auth.ended, 0);
    // At the timeout the service asks the authorization to end its runs and fails with status -1.
    // The log names the 300 s limit.
    v.exec.advance(std::chrono::seconds(1));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(auth.ended, 1) << "the launcher still waiting for the password is stopped";
    EXPECT_FALSE(service.isRunning.value());
    EXPECT_EQ(service.lastError.value(), PurgeError::purgeFailed(-1));
    EXPECT_TRUE(
        v.logSink->contains("purge failed (unknown): no answer from the helper within 300 s; the request was ended"));
    // The ended launcher's report changes nothing.
    auth.finish(Outcome{Outcome::Kind::signalled, 15, {}});
    v.exec.advance(std::chrono::seconds(5));
    EXPECT_FALSE(service.lastResult.value());
    EXPECT_EQ(service.lastError.value(), PurgeError::purgeFailed(-1));
    EXPECT_EQ(measured, 1);
}

TEST_F(PurgeFixture, WhatIsMissingIsNamedWithWhatToDoInTheInterfaceLanguage) {
    struct Case {
        bool helper;
        std::optional<std::string> launcher;
        const char* english;
        const char* german;
    };
    // The first case has no installed helper; the second has the helper but not the launcher.
    const Case cases[] = {
        // A build run in place: the helper exists only once installed.
        {false, std::nullopt,
         "/usr/local/libexec/vantorel/VantorelPurgeHelper nicht gefunden. Freeing memory needs the installed program: "
         "the Vantorel package, or sudo make install.",
         "/usr/local/libexec/vantorel/VantorelPurgeHelper nicht gefunden. Die Speicherfreigabe braucht das "
         "installierte Programm: das Vantorel-Paket oder sudo make install."},
        {true, "/usr/bin/pkexec",
         "/usr/bin/pkexec nicht gefunden. Freeing memory asks for the password through pkexec: install the pkexec "
         "package.",
         "/usr/bin/pkexec nicht gefunden. Die Speicherfreigabe fragt über pkexec nach dem Passwort: Installiere das "
         "Paket pkexec."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        // Both fields are set on every pass, so the second case does not inherit the first case's
        // missing helper.
        auth.executable = c.helper;
        auth.launcherMissing = c.launcher;
        auto task = run();
        v.exec.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        ASSERT_TRUE(service.lastError.value());
        EXPECT_EQ(service.lastError.value()->kind, PurgeError::Kind::purgeBinaryNotFound);
        EXPECT_EQ(service.lastError.value()->localizedDescription(english.l10n), c.english);
        // The same error is described again in German. English is restored afterwards so the next
        // case compares English text.
        english.l10n.setPreference(Localization::Language::de);
        EXPECT_EQ(service.lastError.value()->localizedDescription(english.l10n), c.german);
        english.l10n.setPreference(Localization::Language::en);
    }
}

TEST_F(PurgeFixture, GrowingUsageGivesANegativeFreedAmount) {
    // Usage grows from 9 to 10 GiB during the run.
    readings = {9 * GiB, 10 * GiB};
    auto task = run();
    v.exec.advance(MemoryPurgeService::kSettlePause);
    ASSERT_TRUE(task.isDone());
    EXPECT_GT(service.lastResult.value()->afterUsedBytes, service.lastResult.value()->beforeUsedBytes);
    // freed is signed: 9 GiB − 10 GiB = −1,073,741,824 bytes.
    EXPECT_TRUE(v.logSink->contains("freed=-1073741824"));
}

TEST(MemoryPurgeServiceGrant, AGrantStoredByAnOlderVersionIsDeletedAndNothingIsStored) {
    testing::TestRuntime v;
    FakeAuthorization auth;
    MemoryUserDefaults defaults;
    // Stores a value under the legacy key plus an unrelated key; only the legacy one must go, and
    // it goes at construction.
    defaults.set(MemoryPurgeService::kLegacyGrantKey, std::string(32, '\x01'));
    defaults.set("displayPreferences.v3", "{}");
    MemoryPurgeService service(v.rt, auth, defaults);
    EXPECT_EQ(defaults.keys(), std::vector<std::string>{"displayPreferences.v3"});
    // A reading that always returns 1. The run's outcome does not matter here, only what the run
    // stores.
    auto task = service.runPurge([]() -> Task<std::uint64_t> { co_return 1; });
    v.exec.advance(MemoryPurgeService::kSettlePause);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(defaults.keys(), std::vector<std::string>{"displayPreferences.v3"}) << "a run stores no grant";
}

// Counts each reading through the pointer and reports 9 GiB.
Task<std::uint64_t> countedReading(int* measured) {
    ++*measured;
    co_return 9 * GiB;
}

// A run waiting for the helper is destroyed, neither resumed nor left behind, once nothing can
// resume it: the main loop and the helper's run both gone, or the service gone by the time the
// helper answers.
TEST(MemoryPurgeServiceEnd, ARunWaitingForTheHelperGoesWithWhatWouldResumeIt) {
    // In the false case, the runtime, authorization and service all end with the block while the
    // helper is still unanswered. In the true case, the service is destroyed first and the helper
    // answers afterwards.
    for (const bool answeredAfterTheServiceWent : {false, true}) {
        SCOPED_TRACE(answeredAfterTheServiceWent ? "answered after the service went" : "the main loop ended");
        int measured = 0;
        auto gone = std::make_shared<bool>(false);
        {
            testing::TestRuntime v;
            FakeAuthorization auth;
            auth.answer.reset();
            MemoryUserDefaults defaults;
            auto service = std::make_unique<MemoryPurgeService>(v.rt, auth, defaults);
            // An empty shared pointer whose deleter sets gone. Once moved into the reading
            // factory, it fires when the run holding that factory is destroyed.
            std::shared_ptr<void> token(nullptr, [gone](void*) { *gone = true; });
            auto task = service->runPurge([&measured, token = std::move(token)] { return countedReading(&measured); });
            v.exec.runUntilIdle();
            // The before reading has been taken, and the run is now waiting for the helper.
            ASSERT_EQ(measured, 1);
            ASSERT_FALSE(*gone) << "waiting for the helper";
            if (answeredAfterTheServiceWent) {
                service.reset();
                // The completion reaches a run whose service is gone, and the run is destroyed
                // right then instead of being resumed.
                auth.finish(Outcome{Outcome::Kind::exited, 0, {}});
                EXPECT_TRUE(*gone);
            }
        }
        EXPECT_TRUE(*gone);
        // In neither case was the after reading taken.
        EXPECT_EQ(measured, 1);
    }
}

}  // namespace
}  // namespace vtl
