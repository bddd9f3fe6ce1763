#pragma once
#include <chrono>
#include <memory>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PackageManager.h"
#include "platform/Runtime.h"
#include "platform/UserDefaults.h"
#include "platform/observe/Published.h"

namespace vtl {

class Localization;

// The update component's controller: checks whether the distribution offers a newer version
// of the package that installed this program, on request and (when switched on) once a day.
// A check the user asked for refreshes the package lists first and shows its outcome in the
// component's dialog; an automatic one notifies only when a newer version is offered. The
// automatic-check switch and the time of the last check live in the component's own settings.
// Main thread only.
class UpdaterController {
  public:
    static constexpr auto kCheckInterval = std::chrono::hours(24);
    // A check that has not ended by then counts as failed; its late answer is dropped.
    static constexpr auto kCheckTimeout = std::chrono::minutes(5);
    static constexpr const char* kAutomaticChecksKey = "automaticallyChecksForUpdates";
    static constexpr const char* kLastCheckKey = "lastUpdateCheckTime";  // Unix seconds
    static constexpr const char* kNotificationIdentifier = "com.vantorel.update";

    // `presenter` may be null (no dialog can be shown; the outcome is logged).
    UpdaterController(Runtime& rt, PackageManager& packages, UpdateCheckPresenter* presenter,
                      NotificationCenter& notifications, UserDefaults& settings, Localization& localization);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Starts the automatic checks (when switched on): the first one when a day has passed
    // since the last check, at once if it has or if the last check is dated after now (the
    // clock was set back).
    void startUpdater();
    // A check the user asked for. Ignored while a check runs.
    void checkForUpdates();

    // The automatic-check switch (on unless the user turned it off).
    const Published<bool>& automaticallyChecksForUpdates() const { return automaticallyChecks_; }
    void setAutomaticallyChecksForUpdates(bool on);
    // False while a check runs.
    const Published<bool>& canCheckForUpdates() const { return canCheck_; }

  private:
    void scheduleAutomaticCheck();
    void beginCheck(bool userInitiated);
    void finishCheck(std::uint64_t generation, bool userInitiated, const PackageUpdateCheck& result);

    Runtime& rt_;
    PackageManager& packages_;
    UpdateCheckPresenter* presenter_;
    NotificationCenter& notifications_;
    UserDefaults& settings_;
    Localization& localization_;
    Logger log_;
    Published<bool> automaticallyChecks_{true};
    Published<bool> canCheck_{true};
    bool started_ = false;
    bool checking_ = false;
    std::uint64_t generation_ = 0;
    TimerId automaticTimer_ = 0;
    TimerId timeoutTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl
