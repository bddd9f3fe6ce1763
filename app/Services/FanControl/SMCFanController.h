#pragma once
// The fan-control state machine: whether manual fan control may be offered, the user's
// consent and manual-control switch, the one-time verification per model, manual targets with
// their watchdog and cap, and the fail-safes that hand fans back to the firmware (quit, sleep,
// wake, a refused or lost write). Every write it makes on the user's behalf is audited.
// Main thread only.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Models/FanControlSpec.h"
#include "Services/FanControl/FanAuditLog.h"
#include "Services/FanControl/FanControlWriter.h"
#include "Services/FanControl/FanHelperInstaller.h"
#include "Services/FanControl/RoutingFanWriter.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/SleepInhibitor.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/Task.h"
#include "platform/observe/Cancellable.h"
#include "platform/observe/Published.h"

namespace vtl {

struct Platform;
class UserDefaults;

struct SMCFanControllerConfig {
    Duration watchdogTick = std::chrono::seconds(5);
    Duration maxManualSession = std::chrono::seconds(1800);
    Duration verifyInterval = std::chrono::seconds(1);
    int verifyReadings = 6;
    // How long the test waits for the helper to measure a fan driven by its pwm duty.
    Duration measureWait = std::chrono::seconds(90);
    // How long quitting waits for the helper to confirm the fans are automatic again.
    Duration quitReplyTimeout = std::chrono::seconds(2);
    // How often the helper is asked whether a fan it could not hand back is automatic yet.
    Duration stillForcedPoll = std::chrono::seconds(1);
    std::optional<std::filesystem::path> auditLogPath = FanAuditLog::standardPath();
};

class SMCFanController {
  public:
    enum class StateKind { blocked, unsupported, needsConsent, unverified, verifying, ready, manual };
    // Why the controller is blocked; the card words it in the interface language.
    enum class Block {
        none,
        refused,         // the system refused a write of the application's own
        unreachable,     // the write was for the helper, and no connection was open
        connectionLost,  // the connection closed while fans were forced or under test
        writeFailed,     // the helper refused a write or could not make it
        fanGivenUp,      // the helper gave a fan back that did not follow its setting
        otherFanStill,   // the helper gave a fan back because another fan of its chip stood still
        notAnswering,    // the helper holds its connection but answered nothing in time
    };
    struct State {
        StateKind kind = StateKind::unsupported;
        std::string message;  // while blocked: what happened, in English, for the log
        Block reason = Block::none;
        std::optional<int> fan;  // the fan the helper refused or gave up, when it named one
        std::optional<int> stillFan;  // otherFanStill: the fan that stood still

        static State of(StateKind k) { return {k, {}, Block::none, std::nullopt, std::nullopt}; }
        static State blocked(Block reason, std::string message, std::optional<int> fan = std::nullopt,
                             std::optional<int> stillFan = std::nullopt) {
            return {StateKind::blocked, std::move(message), reason, fan, stillFan};
        }
        bool operator==(const State&) const = default;
    };

    // The log's wording of the blocks that carry no words of the helper's.
    static constexpr std::string_view kRefusedMessage =
        "The system refused the fan write \u2014 a privileged helper is required to control fans on this computer.";
    static constexpr std::string_view kUnreachableMessage =
        "The fan helper could not be reached \u2014 the fans stay under automatic control.";
    static constexpr std::string_view kConnectionLostMessage =
        "The connection to the fan helper was lost \u2014 it returns the fans to automatic control.";
    static constexpr std::string_view kNotAnsweringMessage =
        "The fan helper is not answering \u2014 it returns the fans to automatic control once it runs again.";
    // The model identifier when the system names none; such a machine is never verified.
    static constexpr std::string_view kUnknownModel = "Unknown";

    using Config = SMCFanControllerConfig;

    // Without a writer, builds its routing writer over the platform's SMC and the given helper
    // installer (or one of its own over the platform's registration); with a writer, uses it
    // as it is.
    SMCFanController(Runtime& rt, Platform& platform, UserDefaults& defaults,
                     std::unique_ptr<FanControlWriter> writer = nullptr,
                     std::shared_ptr<FanHelperInstaller> installer = nullptr, Config config = Config());
    ~SMCFanController();
    SMCFanController(const SMCFanController&) = delete;
    SMCFanController& operator=(const SMCFanController&) = delete;

    const Published<State>& state() const { return state_; }
    const Published<bool>& consentGiven() const { return consentGiven_; }
    const Published<bool>& enabled() const { return enabled_; }
    // The targets the helper (or the SMC) confirmed, by fan.
    const Published<std::map<int, int>>& forcedTargets() const { return forcedTargets_; }
    // Targets sent to the helper and not answered yet, by fan: the fan may be forced already,
    // so every way back covers it, but nothing shows them as set.
    const Published<std::map<int, int>>& pendingTargets() const { return pendingTargets_; }
    // Fans the helper could not hand back to automatic control: it keeps them forced and keeps
    // trying, and they are shown as under manual control until its status no longer lists them.
    const Published<std::set<int>>& stillForced() const { return stillForced_; }
    // The helper's records of fans it forced that it cannot place now (no chip, or several,
    // match them), by name as its status lists them: those fans are still forced too, and
    // shown so until its status no longer lists them.
    const Published<std::vector<std::string>>& stillForcedRecords() const { return stillForcedRecords_; }
    const Published<std::string>& statusNote() const { return statusNote_; }

    // Stores the consent and recomputes the state; withdrawing it ends no manual control.
    void setConsentGiven(bool given);
    // Stores the switch; off returns every forced fan to automatic control. It goes off by
    // itself when manual control ends without the user (sleep, wake, the lease or the cap, the
    // helper lost or silent, a refused write): the fans are automatic again then.
    void setEnabled(bool on);

    FanControlWriter* writer() const { return writer_.get(); }
    FanHelperInstaller* helperInstaller() const { return installer_.get(); }
    RoutingFanWriter* routingWriter() const { return routing_; }
    const std::string& modelIdentifier() const { return model_; }
    const std::optional<FanControlSpec>& spec() const { return spec_; }
    const std::optional<std::string>& verifiedModel() const { return verifiedModel_; }
    const std::optional<TimePoint>& manualSessionStart() const { return sessionStart_; }
    bool hasWatchdog() const { return watchdog_.has_value(); }
    const Config& config() const { return config_; }
    FanAuditLog& auditLog() { return auditLog_; }

    bool isModelKnown() const { return model_ != kUnknownModel; }
    bool isVerified() const;
    bool canControl() const;
    bool hasFans() const;

    void refreshState();

    // Forces one fan to a target, clamped to what the fan (and the helper) accept.
    void setManual(int fanIndex, int rpm);
    // Every forced fan back to automatic; ends the manual session.
    void restoreAuto();
    void restoreAuto(int fanIndex);
    // Within ceil(minimum) ... floor(maximum) as read from the fan (0 ... 6500 without them).
    int clampTarget(int rpm, int fanIndex);

    // The supervised test of one fan; callers need not wait for it.
    Task<void> verifyOnThisMac(int fanIndex);
    static int safeTestTarget(double baseline, std::optional<double> min, std::optional<double> max);

    // The application is quitting and its main loop has ended: the fans this controller forced
    // (and a fan under test) go back to automatic control; through the helper, this waits for
    // its confirmation, at most the quit timeout.
    void applicationWillTerminate();

  private:
    using WeakAnchor = SelfAnchor<SMCFanController>::Weak;

    void recomputeState();
    void persist();
    void audit(std::string_view action, std::string_view key, std::optional<std::int64_t> value,
               const FanWriteResult& result);
    // Writes a key on the user's behalf and records it under `action` once its outcome is known:
    // at once, or when the helper answers. `confirmed` runs once the helper said a `sent`
    // write was made; its failure, or its silence, hands every fan back.
    FanWriteResult auditedWrite(std::string_view action, const std::string& key, std::optional<std::int64_t> shown,
                                std::variant<std::uint8_t, double> value, std::function<void()> confirmed = {});
    // The helper made the target sent for this fan.
    void targetConfirmed(int fan, int target);
    // Fans whose target was confirmed or sent.
    std::set<int> fansMaybeForced() const;
    void forgetTargets();
    // The write-result rule: a refusal blocks, an unknown key is noted.
    void applyResult(const FanWriteResult& result);
    static bool isRefusal(const FanWriteResult& result);
    static State refusalState(const FanWriteResult& result);
    // A refused or failed write: nothing stays forced, the user sees why.
    void returnToAutomatic(State blocked);
    // Manual control ended without the user: the switch goes off, as the fans did.
    void endManualControl();
    // The helper answered a hand-back of this fan with a failure: the fan stays forced.
    void handBackFailed(int fan, const std::string& why);
    // Asks the helper which fans it still holds, again and again while one is listed.
    void scheduleStillForcedCheck(Duration delay);
    void checkStillForced();
    void askHelperOnce();
    void stillForcedAnswer(const std::optional<FanHelperInstaller::Forced>& forced);
    // Something the helper holds, or may hold, is still to be asked about.
    bool watchesHelper() const;
    // The helper answers again: a block that only its absence caused is over.
    void helperAnswered();
    void endSession();
    void startWatchdog();
    void watchdogStep();
    Duration lease() const;
    Duration watchdogPeriod() const;
    void abortVerification();
    void finishVerify(bool success, const FanWriteResult& result);
    void updateSleepLock();
    void observeLifecycle();
    // Sleep, wake: every fan this controller forced, and a fan under test, back to automatic.
    void failSafe(std::string_view why);
    // `audited`: the write's own line records the failure already.
    void onLateFailure(const FanWriteAnswer& failure, bool audited);
    std::optional<double> reading(const std::string& key);

    static Task<void> watchdogLoop(WeakAnchor weak, Executor& main);
    static Task<void> verification(WeakAnchor weak, Executor& main, int fanIndex, std::uint64_t generation);

    Runtime& rt_;
    Platform& platform_;
    Logger log_;
    Config config_;
    UserDefaults& defaults_;
    FanAuditLog auditLog_;
    std::string model_;

    std::shared_ptr<FanHelperInstaller> installer_;
    std::unique_ptr<FanControlWriter> writer_;
    RoutingFanWriter* routing_ = nullptr;

    Published<State> state_;
    Published<bool> consentGiven_;
    Published<bool> enabled_;
    Published<std::map<int, int>> forcedTargets_;
    Published<std::map<int, int>> pendingTargets_;
    Published<std::set<int>> stillForced_;
    Published<std::vector<std::string>> stillForcedRecords_;
    // Fans that were forced when the connection to the helper was lost: the helper hands them
    // back on its own, and its next status says whether it could.
    std::set<int> lostWhileForced_;
    // The helper is asked once which fans it holds forced when it answers after a (re)connection,
    // so that a fan it could not return (one this program never forced, or one whose number
    // changed) is shown forced too.
    bool askHelper_ = false;
    std::optional<TimerId> stillForcedCheck_;
    Published<std::string> statusNote_;

    std::optional<FanControlSpec> spec_;
    std::optional<std::string> verifiedModel_;
    std::optional<TimePoint> sessionStart_;
    // The last forcing write: the helper's lease runs from it.
    std::optional<TimePoint> lastRenewal_;
    std::optional<Task<void>> watchdog_;
    // The fan under test, from its first write until it was handed back.
    std::optional<int> verifyingFan_;
    std::uint64_t verifyGeneration_ = 0;
    std::optional<Task<void>> verifyTask_;
    std::unique_ptr<SleepInhibitor::Lock> sleepLock_;

    CancellableSet lifecycle_;
    SelfAnchor<SMCFanController> self_{this};
};

}  // namespace vtl
