#include "Services/System/UpdaterController.h"

#include <algorithm>

#include "Services/Localization/Localization.h"
#include "Services/System/UpdaterTexts.h"

namespace vtl {

UpdaterController::UpdaterController(Runtime& rt, PackageManager& packages, UpdateCheckPresenter* presenter,
                                     NotificationCenter& notifications, UserDefaults& settings,
                                     Localization& localization)
    : rt_(rt),
      packages_(packages),
      presenter_(presenter),
      notifications_(notifications),
      settings_(settings),
      localization_(localization),
      log_(rt.log.category("Updater")) {
    automaticallyChecks_.set(settings_.boolean(kAutomaticChecksKey).value_or(true));
}

UpdaterController::~UpdaterController() {
    *alive_ = false;
    if (automaticTimer_) rt_.main.cancel(automaticTimer_);
    if (timeoutTimer_) rt_.main.cancel(timeoutTimer_);
}

void UpdaterController::startUpdater() {
    started_ = true;
    scheduleAutomaticCheck();
}

void UpdaterController::checkForUpdates() { beginCheck(/*userInitiated=*/true); }

void UpdaterController::setAutomaticallyChecksForUpdates(bool on) {
    settings_.set(kAutomaticChecksKey, on);
    automaticallyChecks_.set(on);
    scheduleAutomaticCheck();
}

void UpdaterController::scheduleAutomaticCheck() {
    if (automaticTimer_) rt_.main.cancel(automaticTimer_);
    automaticTimer_ = 0;
    if (!started_ || !automaticallyChecks_.value()) return;
    Duration delay{0};
    if (auto last = settings_.number(kLastCheckKey)) {
        // A hand-edited time no clock holds (1e999 reads as 1.8e308 s) is only far in the past
        // or the future: 1870 and 2170 say as much and subtract without overflow.
        constexpr double kCentury = 100 * 365.25 * 86400;
        const Duration since = rt_.clock.wallNow() - fromUnixSeconds(std::clamp(*last, -kCentury, 2 * kCentury));
        // A last check "in the future" means the clock was set back since: how long ago it was
        // is unknown, and waiting an interval from every start would hold the checks back for
        // as long as the clock is behind whenever the program runs less than a day. It is due,
        // and the check stores a time the clock holds again.
        delay = since < Duration{0} ? Duration{0} : std::max<Duration>(kCheckInterval - since, Duration{0});
    }
    automaticTimer_ = rt_.main.postAfter(delay, [this] {
        automaticTimer_ = 0;
        beginCheck(/*userInitiated=*/false);
    });
}

void UpdaterController::beginCheck(bool userInitiated) {
    if (checking_) return;
    checking_ = true;
    canCheck_.set(false);
    const auto generation = ++generation_;
    timeoutTimer_ = rt_.main.postAfter(kCheckTimeout, [this, generation, userInitiated] {
        timeoutTimer_ = 0;
        PackageUpdateCheck timedOut;
        timedOut.status = PackageUpdateCheck::Status::failed;
        timedOut.detail = "the package manager did not answer";
        finishCheck(generation, userInitiated, timedOut);
    });
    packages_.checkForUpdates(userInitiated, [this, alive = alive_, generation, userInitiated](PackageUpdateCheck r) {
        if (*alive) finishCheck(generation, userInitiated, r);
    });
}

void UpdaterController::finishCheck(std::uint64_t generation, bool userInitiated, const PackageUpdateCheck& r) {
    if (!checking_ || generation != generation_) return;
    checking_ = false;
    if (timeoutTimer_) rt_.main.cancel(timeoutTimer_);
    timeoutTimer_ = 0;
    settings_.set(kLastCheckKey, toUnixSeconds(rt_.clock.wallNow()));

    using S = PackageUpdateCheck::Status;
    const UpdaterTexts& t = UpdaterTexts::forLanguage(localization_.effective().value());
    std::string message;
    switch (r.status) {
        case S::unavailable: message = std::string(t.noPackageManager); break;
        case S::notInstalledFromPackage: message = std::string(t.notFromPackage); break;
        case S::upToDate: message = UpdaterTexts::fill(t.upToDate, r.installedVersion); break;
        case S::updateAvailable:
            message = UpdaterTexts::fill(t.updateAvailable, r.availableVersion, r.installedVersion);
            break;
        case S::failed: message = UpdaterTexts::fill(t.failed, {}, {}, r.detail); break;
    }
    if (r.status == S::failed)
        log_.error("Update check failed: {}", r.detail);
    else
        log_.info("Update check ({}): {}", userInitiated ? "requested" : "automatic", message);

    if (userInitiated) {
        if (presenter_) presenter_->showCheckResult(std::string(t.title), message);
    } else if (r.status == S::updateAvailable) {
        notifications_.post(kNotificationIdentifier, UpdaterTexts::fill(t.notificationTitle, r.availableVersion),
                            std::string(t.notificationBody), {});
    }
    canCheck_.set(true);
    scheduleAutomaticCheck();
}

}  // namespace vtl
