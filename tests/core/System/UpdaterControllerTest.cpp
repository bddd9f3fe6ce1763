// The update component's checks, switch and schedule, with a stand-in package manager, in
// virtual time.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "Services/Localization/Localization.h"
#include "Services/System/UpdaterController.h"
#include "platform/UserDefaults.h"
#include "platform/sim/SimulatedNotificationCenter.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

using Status = PackageUpdateCheck::Status;
using namespace std::chrono_literals;

// Stands in for the package manager. Each call records its refresh flag and keeps the completion.
// If `answer` is set, it answers at once inside the call; if not, the check stays pending until
// the test calls answerWith.
class FakePackageManager final : public PackageManager {
  public:
    // The flags are kept in call order, so the tests can count checks by size and can see whether
    // a check refreshed first.
    void checkForUpdates(bool refresh, std::function<void(PackageUpdateCheck)> completion) override {
        refreshes.push_back(refresh);
        pending = std::move(completion);
        if (answer) answerWith(*answer);
    }
    // std::exchange empties `pending` before the completion runs, so one completion is called at
    // most once. A late answerWith still reaches a completion the controller has already given up
    // on.
    void answerWith(PackageUpdateCheck r) {
        if (auto c = std::exchange(pending, nullptr)) c(std::move(r));
    }
    // When this is empty, checks never answer on their own. The timeout test relies on that.
    std::optional<PackageUpdateCheck> answer;
    std::vector<bool> refreshes;
    std::function<void(PackageUpdateCheck)> pending;
};

// Records each title and message pair in the order the controller shows them.
class FakeDialog final : public UpdateCheckPresenter {
  public:
    void showCheckResult(const std::string& title, const std::string& message) override {
        shown.push_back({title, message});
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// Each test gets a fresh virtual clock and executor, plus in-memory settings. A second controller
// made in the same test reads what the first one wrote.
struct UpdaterFixture : ::testing::Test {
    testing::TestRuntime v;
    FakePackageManager packages;
    FakeDialog dialog;
    SimulatedNotificationCenter notifications;
    MemoryUserDefaults settings;
    // The preferred-language list holds only "en", so texts come out in English until
    // setPreference changes them.
    Localization localization{[] { return std::vector<std::string>{"en"}; }};

    // Each call builds a new controller over the same fakes and settings, so controllers made in
    // turn share one stored state.
    std::unique_ptr<UpdaterController> make() {
        return std::make_unique<UpdaterController>(v.rt, packages, &dialog, notifications, settings, localization);
    }
    // Every result names the package "vantorel". Only a failed result gets a detail, and the
    // failure message quotes it after its colon.
    static PackageUpdateCheck check(Status s, std::string installed = "1.0.0", std::string available = {}) {
        PackageUpdateCheck r;
        r.status = s;
        r.packageName = "vantorel";
        r.installedVersion = std::move(installed);
        r.availableVersion = std::move(available);
        if (s == Status::failed) r.detail = "Cannot download Release file";
        return r;
    }
};

TEST_F(UpdaterFixture, ACheckTheUserAskedForRefreshesFirstAndShowsItsOutcomeInTheDialog) {
    const std::pair<PackageUpdateCheck, const char*> cases[] = {
        {check(Status::updateAvailable, "1.0.0", "1.1.0"),
         "Vantorel 1.1.0 is available (you have 1.0.0). Install it with the system's software updater."},
        {check(Status::upToDate), "Vantorel 1.0.0 is the newest version available."},
        {check(Status::notInstalledFromPackage),
         "This copy of Vantorel was not installed from a package, so the system's package manager cannot update it."},
        {PackageUpdateCheck{}, "The update check cannot run: PackageKit is not available."},
        {check(Status::failed), "The update check failed: Cannot download Release file"},
    };
    // Automatic checks are switched off before the controller is made, so the only refreshes
    // recorded are the requested ones.
    settings.set(UpdaterController::kAutomaticChecksKey, false);
    auto updater = make();
    updater->startUpdater();
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(text);
        packages.answer = answer;
        dialog.shown.clear();
        updater->checkForUpdates();
        // Runs whatever the controller queued on the executor before the dialog is inspected.
        v.exec.runUntilIdle();
        ASSERT_EQ(dialog.shown.size(), 1u);
        EXPECT_EQ(dialog.shown[0].first, "Software Update");
        EXPECT_EQ(dialog.shown[0].second, text);
        // Once answered, the check is no longer in flight, so a new one may start.
        EXPECT_TRUE(updater->canCheckForUpdates().value());
    }
    // Every requested check asks for a refresh, one true flag per case.
    EXPECT_EQ(packages.refreshes, std::vector<bool>(std::size(cases), true));
    EXPECT_TRUE(notifications.posted().empty()) << "a requested check answers in its dialog only";

    // The executor is not run before the assertion below. So this expects the German dialog to be
    // shown within checkForUpdates when the fake answers at once.
    localization.setPreference(Localization::Language::de);
    packages.answer = check(Status::upToDate);
    updater->checkForUpdates();
    EXPECT_EQ(dialog.shown.back(), std::make_pair(std::string("Softwareaktualisierung"),
                                                  std::string("Vantorel 1.0.0 ist die neueste verfügbare Version.")));
}

TEST_F(UpdaterFixture, AutomaticChecksRunDailyFromTheLastOneAndNotifyOnlyOfANewerVersion) {
    // The last check was 23 hours ago, so the first automatic check is due one hour after start:
    // nothing at 59 minutes, one check at 60.
    settings.set(UpdaterController::kLastCheckKey, toUnixSeconds(v.clock.wallNow()) - 23 * 3600.0);
    auto updater = make();
    EXPECT_TRUE(updater->automaticallyChecksForUpdates().value()) << "on unless switched off";
    packages.answer = check(Status::upToDate);
    updater->startUpdater();
    v.exec.advance(59min);
    EXPECT_TRUE(packages.refreshes.empty());
    v.exec.advance(1min);
    // An automatic check asks without refreshing.
    EXPECT_EQ(packages.refreshes, std::vector<bool>{false}) << "automatic checks use the cached package lists";
    EXPECT_TRUE(notifications.posted().empty());
    EXPECT_TRUE(dialog.shown.empty());
    // The stored time moves to the wall clock's now, which advances with the executor.
    EXPECT_DOUBLE_EQ(*settings.number(UpdaterController::kLastCheckKey), toUnixSeconds(v.clock.wallNow()));

    packages.answer = check(Status::updateAvailable, "1.0.0", "1.1.0");
    // The next check falls exactly 24 hours after the last one: none at 24h − 1s, one more a
    // second later.
    v.exec.advance(24h - 1s);
    EXPECT_EQ(packages.refreshes.size(), 1u);
    v.exec.advance(1s);
    EXPECT_EQ(packages.refreshes.size(), 2u);
    // Only a newer version posts a notification, and it never opens the dialog.
    ASSERT_EQ(notifications.posted().size(), 1u);
    EXPECT_EQ(notifications.posted()[0].identifier, "com.vantorel.update");
    EXPECT_EQ(notifications.posted()[0].title, "Vantorel 1.1.0 is available");
    EXPECT_EQ(notifications.posted()[0].body, "Install it with the system's software updater.");
    EXPECT_TRUE(dialog.shown.empty());

    // Failures and "not from a package" stay quiet too.
    packages.answer = check(Status::failed);
    // A failed result posts nothing, so the count stays at one.
    v.exec.advance(24h);
    EXPECT_EQ(notifications.posted().size(), 1u);
}

// The last check's time in the future (the clock was set back since, or a hand-edited 1e999,
// read as the largest double) or far in the past checks at once; the check then stores a time
// the clock holds, and the next one comes a day later.
TEST_F(UpdaterFixture, ALastCheckAnyTimeAwayStillGivesADueCheck) {
    // The two "beyond any clock" cases store ±largest as it is, not as an offset from now.
    const double largest = std::numeric_limits<double>::max();
    // The last check's time, in seconds from the wall clock's now unless `fromNow` is false.
    const struct {
        const char* name;
        double lastCheck;
        bool fromNow;
        // The time from start until the first check; 0s means the check runs at once. For example,
        // one hour ago gives 24h − 1h = 23h.
        Duration due;
    } cases[] = {
        {"a minute ahead", 60, true, 0s},
        {"an hour ahead", 3600, true, 0s},
        {"beyond any clock ahead", largest, false, 0s},
        {"beyond any clock behind", -largest, false, 0s},
        {"a year ahead", 365 * 86400.0, true, 0s},
        {"an hour ago", -3600, true, 23h},
        {"right now", 0, true, 24h},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.set(UpdaterController::kLastCheckKey,
                     c.fromNow ? toUnixSeconds(v.clock.wallNow()) + c.lastCheck : c.lastCheck);
        packages.refreshes.clear();
        packages.answer = check(Status::upToDate);
        auto updater = make();
        updater->startUpdater();
        // Stops one second short of the due time to show nothing ran early, then lets the last
        // second pass.
        if (c.due > 0s) {
            v.exec.advance(c.due - 1s);
            EXPECT_TRUE(packages.refreshes.empty());
            v.exec.advance(1s);
        } else {
            // A check due now runs without time passing, so the stored time equals the start time.
            v.exec.runUntilIdle();
        }
        EXPECT_EQ(packages.refreshes.size(), 1u);
        // Whatever was stored before, the check replaces it with a time the clock holds.
        EXPECT_DOUBLE_EQ(*settings.number(UpdaterController::kLastCheckKey), toUnixSeconds(v.clock.wallNow()));
        v.exec.advance(24h - 1s);
        EXPECT_EQ(packages.refreshes.size(), 1u) << "the next check a day later";
        v.exec.advance(1s);
        EXPECT_EQ(packages.refreshes.size(), 2u);
        // The virtual clock is not reset between cases. Destroying the controller and draining its
        // queued work keeps one case's schedule from reaching the next. The next case then sets
        // its last check relative to the clock's current now.
        updater.reset();
        v.exec.runUntilIdle();
    }
}

TEST_F(UpdaterFixture, TheSwitchIsKeptInTheComponentsSettingsAndStopsTheSchedule) {
    {
        // The scope destroys the first controller before the stored switch is read and a second
        // controller is made.
        auto updater = make();
        updater->startUpdater();
        v.exec.runUntilIdle();
        // There is no stored last check, so a check starts at once. The fake has no answer set, so
        // the check stays pending until the next line.
        EXPECT_EQ(packages.refreshes.size(), 1u) << "never checked before: checks at start";
        packages.answerWith(check(Status::upToDate));
        updater->setAutomaticallyChecksForUpdates(false);
        EXPECT_FALSE(updater->automaticallyChecksForUpdates().value());
        v.exec.advance(72h);
        EXPECT_EQ(packages.refreshes.size(), 1u);
    }
    // The switch is written to the settings and outlives the controller that set it.
    EXPECT_EQ(settings.boolean(UpdaterController::kAutomaticChecksKey), false);
    auto reopened = make();
    EXPECT_FALSE(reopened->automaticallyChecksForUpdates().value());
    reopened->startUpdater();
    // The reopened controller starts switched off, so it makes no check even though the last one
    // is 72 hours old.
    v.exec.advance(72h);
    EXPECT_EQ(packages.refreshes.size(), 1u);
    reopened->setAutomaticallyChecksForUpdates(true);
    // Switching on makes the overdue check run right away.
    v.exec.runUntilIdle();
    EXPECT_EQ(packages.refreshes.size(), 2u) << "overdue once switched on again";
}

TEST_F(UpdaterFixture, OneCheckAtATimeAndAPackageManagerThatNeverAnswersTimesOut) {
    // With automatic checks off, every refresh recorded comes from the calls below.
    settings.set(UpdaterController::kAutomaticChecksKey, false);
    auto updater = make();
    updater->startUpdater();
    // The fake has no answer, so this check stays in flight. The second request is refused while
    // it does, which leaves a single refresh.
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheckForUpdates().value());
    updater->checkForUpdates();
    EXPECT_EQ(packages.refreshes.size(), 1u);
    // Advancing exactly kCheckTimeout ends the check with a failure dialog and allows checks
    // again.
    v.exec.advance(UpdaterController::kCheckTimeout);
    EXPECT_TRUE(updater->canCheckForUpdates().value());
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].second, "The update check failed: the package manager did not answer");
    // The stored completion of the timed-out check runs now, and the controller must ignore it.
    packages.answerWith(check(Status::updateAvailable, "1.0.0", "1.1.0"));
    EXPECT_EQ(dialog.shown.size(), 1u) << "a late answer is dropped";
}

}  // namespace
}  // namespace vtl
