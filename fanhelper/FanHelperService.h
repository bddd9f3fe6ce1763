#pragma once
// The helper's one service: the only writer of fan keys with root privilege. Accepts nothing
// but a fan's mode and target keys, and guards every forced fan with a lease that each forcing
// write renews and a hard cap per manual period. A fan whose return to automatic fails stays
// forced and is tried again, on a short backoff, until it succeeds. On a fan driven by its pwm
// duty the target is held by a loop on the duty (PwmFanLoop), which also watches the other fans
// of every chip with a forced fan; a fan that does not follow its duty, stands still, or whose
// chip has another fan standing still is returned to automatic and refused until the
// application hands it back itself. Where the SMC keeps records of the fans it forced
// (ForcedFanRecords), those records are what is forced: every way back walks them, and a record
// that cannot be handed back (its chip not found or not certain, its value unreadable, its write
// refused, the record not removable) is named as still forced until it can; each refusal is
// named in the log and the audit with its file and error. All state lives on one serial queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fanhelper/AuditLog.h"
#include "fanhelper/HelperSMC.h"
#include "fanhelper/PwmFanLoop.h"
#include "platform/ForcedFanRecords.h"
#include "platform/Log.h"
#include "platform/SysctlProvider.h"
#include "platform/Version.h"
#include "platform/async/Executor.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/SerialQueue.h"
#include "platform/async/WorkerPool.h"
#include "shared/FanControlConstants.h"
#include "shared/FanControlXPC.h"

namespace vtl {

struct FanHelperServiceConfig {
    std::filesystem::path auditLogPath{std::string(FanControlConstants::auditLogPath)};
    Duration lease = std::chrono::seconds(FanControlConstants::leaseSeconds);
    Duration hardCap = std::chrono::seconds(FanControlConstants::maxManualSeconds);
    // A failed restore write is tried again after this, the wait doubling up to retryMax.
    Duration retryFirst = std::chrono::milliseconds(500);
    Duration retryMax = std::chrono::seconds(10);
    // An audited refusal is written once per window; its repeats are only counted.
    Duration refusalWindow = std::chrono::seconds(60);
    // The speed loop of fans driven by their pwm duty.
    PwmFanLoopConfig pwmLoop;
    // The SMC's records of the fans it forced, where it keeps them (the hwmon SMC does).
    ForcedFanRecords* records = nullptr;
};

class FanHelperService final : public FanControlXPC {
  public:
    static constexpr std::string_view version = kVersion;
    static constexpr std::string_view queueLabel = "com.vantorel.fanhelper.smc";
    static constexpr std::int64_t maxTargetRPM = 12000;

    using Config = FanHelperServiceConfig;

    // An accepted key: a fan's mode ("F<digit>Md") or target speed ("F<digit>Tg").
    struct Key {
        enum class Kind { mode, target };
        Kind kind;
        int fan;
        bool operator==(const Key&) const = default;
    };

    // `timers` runs the lease and hard-cap timers (the main loop); `workers` runs the queue.
    // `smc` may be null (no driver): the service then refuses every write.
    FanHelperService(Executor& timers, const Clock& clock, WorkerPool& workers, Log& log, SMCService* smc,
                     const SysctlProvider& sysctl, Config config = Config());
    ~FanHelperService() override;
    FanHelperService(const FanHelperService&) = delete;
    FanHelperService& operator=(const FanHelperService&) = delete;

    void writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) override;
    void restoreAuto(ResultReply reply) override;
    void status(StatusReply reply) override;
    void ping(PingReply reply) override;

    // Opens the SMC, returns every fan to automatic and writes the start line; returns when done.
    void startup();
    // Returns the fans to automatic and closes the service for good: no write queued behind
    // this reaches the SMC. Returns when the fans have been written: false when one of them
    // could not be returned.
    bool shutdownReleasing();

    static std::optional<Key> classify(std::string_view key);
    // "hw.model" as the sysctl gives it, "Unknown" when empty; computed once per process.
    static const std::string& model(const SysctlProvider& sysctl);

  private:
    struct Timer {
        TimerId id;
        std::uint64_t generation;
    };

    // Why the fans go back to automatic; its text is the audit's, never looked at.
    enum class RestoreReason { startupBaseline, shutdown, leaseExpired, hardCap, writeError, appRequested, fanGivenUp };
    static std::string_view text(RestoreReason reason);

    // Fans still forced, with why; and records of forced fans that no fan now matches, by name.
    using Failures = std::map<int, std::string>;
    using Strays = std::map<std::string, std::string>;
    struct HandBack {
        std::set<int> restored;
        std::set<int> byRecord;  // of those, the ones a record was handed back for
        Failures failed;
        Strays strays;
    };
    struct Refusal {
        TimePoint since;
        std::uint64_t repeats = 0;
    };

    void writeLocked(const std::string& key, std::int64_t value, bool isFloat, const ResultReply& reply);
    // Forces a fan's mode; a fan the chip took out of automatic although the write answered an
    // error is forced all the same.
    HelperSMC::WriteOutcome forceModeLocked(int fan);
    // Why the first fan could not be handed back, if one could not.
    std::optional<std::string> restoreAllLocked(RestoreReason reason);
    // Hands back the records (but those of `held` fans), then `fans` by their mode key; with
    // `baseline`, a fan without a mode key, or whose way back is a record, is not looked at.
    HandBack handBackLocked(const std::set<int>& fans, bool baseline, const std::set<int>& held);
    // The records of fans no client holds, handed back once the client released a fan.
    void sweepLocked(RestoreReason reason);
    // The fans a client holds: forced, and not waiting for a retry.
    std::set<int> heldFansLocked() const;
    bool canRestoreLocked() const { return !closed_ && (smcOpen_ || config_.records); }
    void auditRestoreLocked(RestoreReason reason, const std::set<int>& restored, const Failures& failed,
                            const Strays& strays);
    void retryRestore(std::uint64_t generation);
    void armRetryLocked();
    // Forced fans that are not waiting for a restore retry: the ones a client holds.
    bool anyHeldLocked() const;
    void heldLocked(int fan);
    void releasedLocked(int fan);
    void armWatchdogLocked();
    void cancelTimersLocked();
    void cancelRetryLocked();
    std::optional<Timer> armTimerLocked(Duration delay, void (FanHelperService::*fire)(std::uint64_t));
    void leaseExpired(std::uint64_t generation);
    void loopTick(std::uint64_t generation);
    void armLoopLocked();
    // Gives up a fan the loop can no longer hold: back to automatic, refused from now on.
    void giveUpLocked(int fan, const std::string& why);
    void hardCapReached(std::uint64_t generation);
    void audit(std::string_view text);
    // Writes a refusal unless the same one was written in this window (then it is counted);
    // true when written.
    bool auditRefusalLocked(const std::string& text);
    // Writes to the log and the audit what the SMC said of the writes it refused meanwhile.
    void noteRefusalsLocked();
    // Writes the counts of refusals held back; `all` also for windows still open.
    void flushRefusalsLocked(bool all);
    std::string forcedListLocked(std::string_view separator) const;
    void runSync(const std::function<void()>& work);

    Logger log_;
    HelperSMC smc_;
    Executor& timers_;
    const Clock& clock_;
    AuditLog auditLog_;
    const SysctlProvider& sysctl_;
    Config config_;
    SerialQueue queue_;

    // Owned by queue_.
    std::optional<Timer> watchdog_;
    std::optional<Timer> hardCap_;
    std::optional<Timer> loopTimer_;
    PwmFanLoop loop_;
    // Fans given up by the loop, with the reason their forcing is refused.
    std::map<int, std::string> givenUp_;
    std::uint64_t nextGeneration_ = 1;
    bool smcOpen_ = false;
    bool closed_ = false;  // shut down: nothing is written any more
    std::set<int> forcedFans_;
    // Records of forced fans that match no fan now (no chip, or several), tried with the retries.
    Strays strays_;
    // Forced fans whose restore failed, with the last error; retried until they come back.
    Failures pendingRestore_;
    RestoreReason pendingReason_ = RestoreReason::startupBaseline;
    std::optional<Timer> retry_;
    Duration retryDelay_{};
    // Refusal lines written in their current window, and the distinct ones beyond the limit.
    std::map<std::string, Refusal> refusals_;
    std::uint64_t refusalsOverLimit_ = 0;
    TimePoint overLimitSince_{};

    // Timer callbacks hold this weakly; it dies with the service.
    SelfAnchor<FanHelperService> self_{this};
};

}  // namespace vtl
