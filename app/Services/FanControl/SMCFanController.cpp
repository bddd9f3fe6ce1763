/*
 * Decides whether this Mac's fans may be forced, forces them through a FanControlWriter, keeps
 * them forced, and hands them back to automatic control when anything goes wrong. When no writer
 * is given, the constructor builds a RoutingFanWriter and keeps a non-owning `routing_` pointer to
 * it, which is used for late helper failures and for waiting on unanswered writes. Each forced fan
 * is in `pendingTargets_` (sent, not yet confirmed) or `forcedTargets_` (confirmed);
 * `stillForced_` holds fans the helper keeps forced against this controller's wish. A watchdog
 * coroutine renews the writes within the helper's lease. A verification coroutine tests one fan
 * and, on success, stores a verified spec. Every exit path (refusal, lost connection, sleep,
 * timeout, quit) ends in restoreAuto or a direct hand-back, and `state_` is recomputed from these
 * sets.
 */
#include "Services/FanControl/SMCFanController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Models/FanControlAllowlist.h"
#include "Services/FanControl/DirectSMCFanWriter.h"
#include "Services/FanControl/FanHelperConnection.h"
#include "Services/Readers/SysctlReader.h"
#include "platform/Platform.h"
#include "platform/SMCFanKeys.h"
#include "platform/UserDefaults.h"
#include "shared/FanControlConstants.h"
#include "shared/FanGiveUp.h"

namespace vtl {

namespace {

// User-defaults keys: the constructor reads all four and persist writes them back.
constexpr const char* kConsentKey = "fanControl.consent";
constexpr const char* kEnabledKey = "fanControl.enabled";
constexpr const char* kVerifiedModelKey = "fanControl.verifiedModel";
constexpr const char* kSpecKey = "fanControl.spec";

// Per-fan keys built from fixed suffixes, used where no spec is consulted: verification, abort and
// quit.
std::string modeKeyOf(int fan) { return smcfan::keyOrNone(fan, "Md"); }
std::string targetKeyOf(int fan) { return smcfan::keyOrNone(fan, "Tg"); }

// Erases only when the fan is present, so a fan that is absent causes no modify call on the
// published map.
void forget(Published<std::map<int, int>>& targets, int fan) {
    if (targets.value().count(fan)) targets.modify([&](auto& m) { m.erase(fan); });
}

// A reading that has a whole-number form.
bool usable(std::optional<double> v) { return v && std::isfinite(*v) && std::fabs(*v) < 1e9; }

}  // namespace

// The model comes from the hw.model sysctl, or kUnknownModel without one; the state starts as
// unsupported until recomputeState runs at the end of the constructor.
SMCFanController::SMCFanController(Runtime& rt, Platform& platform, UserDefaults& defaults,
                                   std::unique_ptr<FanControlWriter> writer,
                                   std::shared_ptr<FanHelperInstaller> installer, Config config)
    : rt_(rt),
      platform_(platform),
      log_(rt.log.category("FanControl")),
      config_(std::move(config)),
      defaults_(defaults),
      auditLog_(config_.auditLogPath, rt.clock),
      model_(platform.sysctl ? SysctlReader::string(*platform.sysctl, "hw.model").value_or(std::string(kUnknownModel))
                             : std::string(kUnknownModel)),
      state_(State::of(StateKind::unsupported)) {
    // A sysctl that answers with an empty string counts as an unknown model too.
    if (model_.empty()) model_ = kUnknownModel;
    // Recorded before `installer` may be replaced by one built here: only an installer handed in
    // is refreshed at the end.
    const bool installerGiven = installer != nullptr;
    // Without a writer of its own, the controller builds the routing writer; with one, `routing_`
    // stays null, late failures are not hooked, and the sleep lock is released without waiting.
    if (!writer) {
        if (!installer && platform.services) {
            // The simulated Mac's SMC takes privileged writes itself; elsewhere the helper's
            // socket is the only way to a fan.
            FanHelperConnector connector;
            // On the simulated Mac the connector stays default-constructed.
            if (!platform.isSimulated) connector = socketConnector(platform.fanHelperSocket, platform.fanHelperUid);
            installer = std::make_shared<FanHelperInstaller>(rt, *platform.services, std::move(connector));
        }
        // With no SMC there is no direct writer, the routing writer reports zero fans, and the
        // state stays unsupported.
        auto direct = platform.smc ? DirectSMCFanWriter::make(*platform.smc) : nullptr;
        // `directWrites` is true only on the simulated Mac: elsewhere, a write that cannot go to
        // the helper is refused rather than made from this process.
        auto routing = std::make_unique<RoutingFanWriter>(rt.main, std::move(direct), installer, platform.isSimulated);
        // Non-owning: `writer_` owns the routing writer, so this pointer stays valid as long as
        // `writer_` does.
        routing_ = routing.get();
        writer_ = std::move(routing);
    } else {
        writer_ = std::move(writer);
    }
    installer_ = std::move(installer);

    // A missing default reads as false: no consent and not enabled on a first run.
    consentGiven_.set(defaults_.boolean(kConsentKey).value_or(false));
    enabled_.set(defaults_.boolean(kEnabledKey).value_or(false));
    verifiedModel_ = defaults_.string(kVerifiedModelKey);
    // A stored spec takes precedence over the built-in table below; if the stored spec is
    // rejected, the table may still supply one.
    if (auto stored = defaults_.data(kSpecKey)) {
        // Only a spec this program could have written itself is taken back.
        auto decoded = FanControlSpec::fromJSON(*stored);
        if (decoded && FanControlAllowlist::isKnown(*decoded))
            spec_ = decoded;
        else
            log_.notice("Ignoring a stored fan-control spec this program does not write");
    }
    // A model listed in the verified table gets its spec and counts as verified without a test.
    if (!spec_) {
        const auto& table = FanControlAllowlist::verified();
        if (auto it = table.find(model_); it != table.end()) {
            spec_ = it->second;
            verifiedModel_ = model_;
        }
    }

    // Every callback captures a weak anchor, so one that arrives after destruction finds no
    // controller and does nothing.
    WeakAnchor weak = self_.weak();
    if (routing_) {
        // Writes sent without an `answered` callback (watchdog renewals, raw hand-backs) report
        // their failures here, with `audited` false, so onLateFailure records them in the audit
        // log.
        routing_->onAsyncError = [weak](const RoutingFanWriter::LateFailure& f) {
            if (auto* self = weak.get()) self->onLateFailure(f, false);
        };
    }
    if (installer_) {
        // Ignored unless a fan may be forced or a test is running.
        lifecycle_.add(installer_->connectionLost().sink([weak](const std::monostate&) {
            auto* self = weak.get();
            if (!self) return;
            SMCFanController& me = *self;
            if (me.fansMaybeForced().empty() && !me.verifyingFan_) return;
            me.log_.notice("Connection to the fan helper lost while fans were forced");
            const std::set<int> lost = me.fansMaybeForced();
            // Captured before returnToAutomatic clears the target maps; these fans keep
            // watchesHelper true, so the helper is asked which of them it still holds.
            me.lostWhileForced_.insert(lost.begin(), lost.end());
            me.scheduleStillForcedCheck(Duration{});
            me.abortVerification();
            me.returnToAutomatic(State::blocked(Block::connectionLost, std::string(kConnectionLostMessage)));
        }));
        // Once the helper is enabled, a block about reaching it may lift, and it is asked once for
        // fans it still holds, for example from an earlier run.
        lifecycle_.add(installer_->state.sink([weak](FanHelperInstaller::State s) {
            auto* self = weak.get();
            if (self && s == FanHelperInstaller::State::enabled) {
                self->helperAnswered();
                self->askHelperOnce();
            }
        }));
        // An installer built here is not refreshed by this line.
        if (installerGiven) installer_->refresh();
    }
    observeLifecycle();
    recomputeState();
}

// The anchor is reset first so that any callback already queued finds nothing; then every timer
// and task is stopped, and the writer's hook into this controller is cleared.
SMCFanController::~SMCFanController() {
    self_.reset();
    if (stillForcedCheck_) rt_.main.cancel(*stillForcedCheck_);
    if (watchdog_) watchdog_->cancel();
    if (verifyTask_) verifyTask_->cancel();
    if (routing_) routing_->onAsyncError = nullptr;
}

void SMCFanController::observeLifecycle() {
    Workspace* workspace = platform_.workspace.get();
    // A test host runs without sleep and wake observers, as the rest of the program does.
    if (!workspace || platform_.isTestHost) return;
    WeakAnchor weak = self_.weak();
    // Runs before sleep so that fans are not left forced while the app cannot renew or hand them
    // back.
    lifecycle_.add(workspace->observeWillSleep([weak] {
        if (auto* self = weak.get()) self->failSafe("System going to sleep");
    }));
    // A sleep that came without its announcement: what was forced before is not forced again.
    lifecycle_.add(workspace->observeDidWake([weak] {
        if (auto* self = weak.get()) self->failSafe("Woke with fans forced");
    }));
}

// Nothing happens when no fan may be forced and no test is running. The test is aborted first, so
// its fan gets its revert write. endManualControl turns manual control off, so later setManual
// calls are ignored until the user enables it again. A running test alone does not turn it off.
void SMCFanController::failSafe(std::string_view why) {
    if (fansMaybeForced().empty() && !verifyingFan_) return;
    log_.notice("{} \u2014 returning fans to automatic", why);
    abortVerification();
    if (!fansMaybeForced().empty()) endManualControl();
    restoreAuto();
}

// A spec alone is not enough: it must have been verified for this exact model, so a spec stored on
// another model does not count.
bool SMCFanController::isVerified() const {
    return spec_ && verifiedModel_ && *verifiedModel_ == model_ && isModelKnown();
}

bool SMCFanController::hasFans() const { return writer_ && writer_->fanCount() >= 1; }

bool SMCFanController::canControl() const { return hasFans() && consentGiven_.value() && isVerified(); }

void SMCFanController::setConsentGiven(bool given) {
    consentGiven_.set(given);
    persist();
    recomputeState();
}

void SMCFanController::setEnabled(bool on) {
    enabled_.set(on);
    persist();
    if (!on) restoreAuto();
    recomputeState();
}

void SMCFanController::refreshState() { recomputeState(); }

// Precedence: no fans, then any forced or still-held fan (manual), then a running test (left as it
// is), then missing consent, then ready or unverified. Any other state, blocked included, is
// replaced, so callers that want a block shown send it after this runs.
void SMCFanController::recomputeState() {
    if (!hasFans()) return state_.send(State::of(StateKind::unsupported));
    if (!fansMaybeForced().empty() || !stillForced_.value().empty()) return state_.send(State::of(StateKind::manual));
    if (state_.value().kind == StateKind::verifying) return;
    if (!consentGiven_.value()) return state_.send(State::of(StateKind::needsConsent));
    state_.send(State::of(isVerified() ? StateKind::ready : StateKind::unverified));
}

// A spec, once known, is written and never removed; a missing verified model is removed from
// defaults.
void SMCFanController::persist() {
    defaults_.set(kConsentKey, consentGiven_.value());
    defaults_.set(kEnabledKey, enabled_.value());
    if (verifiedModel_)
        defaults_.set(kVerifiedModelKey, *verifiedModel_);
    else
        defaults_.remove(kVerifiedModelKey);
    if (spec_) defaults_.set(kSpecKey, spec_->toJSON());
}

// Each entry goes both to the audit file, tagged with the model, and to the info log, with "-"
// when there is no value.
void SMCFanController::audit(std::string_view action, std::string_view key, std::optional<std::int64_t> value,
                             const FanWriteResult& result) {
    auditLog_.append(action, key, value, result, model_);
    log_.info("{} {}={} \u2192 {}", action, key, value ? std::to_string(*value) : std::string("-"), result.text());
}

// Audits each write once its result is known. For a write that is only `sent`, the `answered`
// closure audits the helper's reply later and routes a failure to onLateFailure with `audited`
// true. `confirmed` runs only for an OK reply that arrives through `answered`; a write that is OK
// at once is handled by the caller.
FanWriteResult SMCFanController::auditedWrite(std::string_view action, const std::string& key,
                                              std::optional<std::int64_t> shown, std::variant<std::uint8_t, double> value,
                                              std::function<void()> confirmed) {
    WeakAnchor weak = self_.weak();
    auto answered = [weak, action = std::string(action), key, shown, confirmed](const FanWriteAnswer& a) {
        auto* self = weak.get();
        if (!self) return;
        self->audit(action, key, shown, a.result);
        if (!a.result.isOK()) return self->onLateFailure(a, true);
        if (confirmed) confirmed();
    };
    FanWriteResult r = std::holds_alternative<std::uint8_t>(value)
                           ? writer_->writeByte(key, std::get<std::uint8_t>(value), answered)
                           : writer_->writeRPM(key, std::get<double>(value), answered);
    // A write that is only on its way is recorded with its answer.
    if (r.kind() != FanWriteResult::Kind::sent) audit(action, key, shown, r);
    return r;
}

// Union of confirmed and pending fans; a fan in both maps appears once.
std::set<int> SMCFanController::fansMaybeForced() const {
    std::set<int> fans;
    for (const auto& [fan, target] : forcedTargets_.value()) fans.insert(fan);
    for (const auto& [fan, target] : pendingTargets_.value()) fans.insert(fan);
    return fans;
}

void SMCFanController::targetConfirmed(int fan, int target) {
    // A later target is on its way, or the fan was handed back meanwhile.
    const auto it = pendingTargets_.value().find(fan);
    // Example: 2000 is sent, then 2500 is sent before the first reply. The reply confirming 2000
    // finds 2500 pending and is dropped; only the reply for 2500 moves the fan to
    // `forcedTargets_`.
    if (it == pendingTargets_.value().end() || it->second != target) return;
    pendingTargets_.modify([&](auto& m) { m.erase(fan); });
    forcedTargets_.modify([&](auto& m) { m[fan] = target; });
    recomputeState();
}

// Only notPermitted and failed count as refusals; unsupported results do not.
bool SMCFanController::isRefusal(const FanWriteResult& r) {
    return r.kind() == FanWriteResult::Kind::notPermitted || r.kind() == FanWriteResult::Kind::failed;
}

SMCFanController::State SMCFanController::refusalState(const FanWriteResult& r) {
    // Only the exact unreachable failure maps to the unreachable block; any other refusal is shown
    // as refused.
    if (r == FanWriteResult::failed(RoutingFanWriter::kHelperUnreachable))
        return State::blocked(Block::unreachable, std::string(kUnreachableMessage));
    return State::blocked(Block::refused, std::string(kRefusedMessage));
}

// Lifts only blocks about reaching the helper; a refusal or a failed write stays shown.
void SMCFanController::helperAnswered() {
    const State& s = state_.value();
    if (s.kind != StateKind::blocked ||
        (s.reason != Block::unreachable && s.reason != Block::connectionLost && s.reason != Block::notAnswering))
        return;
    // With a socket route and no open connection, the helper has not really answered yet.
    if (installer_ && installer_->reachesHelperOverSocket() && !installer_->isConnected()) return;
    log_.notice("The fan helper answers again");
    recomputeState();
}

void SMCFanController::applyResult(const FanWriteResult& r) {
    // Accepted results (sent or OK) change nothing.
    if (r.isAccepted()) return;
    // An unsupported key only sets a status note and leaves the state alone.
    if (r.kind() == FanWriteResult::Kind::unsupported)
        statusNote_.set("unsupported-key");
    else
        state_.send(refusalState(r));
}

std::optional<double> SMCFanController::reading(const std::string& key) {
    if (!writer_) return std::nullopt;
    auto v = writer_->readRPM(key);
    // Readings that are not finite, or not below 1e9, are dropped, which keeps later casts to int
    // in range.
    return usable(v) ? v : std::nullopt;
}

// Without a writer, the range is 0–6500. Example: Mn 1200.4 and Mx 5999.7 give lo 1201 and hi
// 5999, so 7000 becomes 5999. A negative Mn gives lo 0, and a missing Mx gives 6500. When Mx ≤ Mn,
// for example Mn 3000 and Mx 2000, hi becomes lo + 1 (3001), so the range is never empty.
int SMCFanController::clampTarget(int rpm, int fanIndex) {
    int lo = 0, hi = 6500;
    if (writer_) {
        // The helper refuses a target outside the limits it reads itself: round inwards.
        auto mn = reading(smcfan::keyOrNone(fanIndex, "Mn"));
        auto mx = reading(smcfan::keyOrNone(fanIndex, "Mx"));
        lo = std::max(mn ? int(std::ceil(*mn)) : 0, 0);
        hi = mx ? int(std::floor(*mx)) : 6500;
        hi = std::max(hi, lo + 1);
    }
    return std::min(std::max(rpm, lo), hi);
}

void SMCFanController::setManual(int fanIndex, int rpm) {
    // Requires the user's switch, consent, a verified spec and a writer; otherwise the call does
    // nothing.
    if (!enabled_.value() || !canControl() || !spec_ || !writer_) return;
    auto modeKey = spec_->modeKey(fanIndex);
    auto targetKey = spec_->targetKey(fanIndex);
    if (!modeKey || !targetKey) return;
    const int target = clampTarget(rpm, fanIndex);

    // The mode is forced before the target is sent. If this write is refused, every fan goes back
    // to automatic and the block is shown; an unsupported key only notes it.
    FanWriteResult r = auditedWrite("force-mode", *modeKey, std::nullopt, spec_->forcedMode);
    if (!r.isAccepted()) {
        if (isRefusal(r)) return returnToAutomatic(refusalState(r));
        return applyResult(r);
    }
    WeakAnchor weak = self_.weak();
    // A reply that the target was set moves the fan from pending to forced.
    r = auditedWrite("set-target", *targetKey, target, double(target), [weak, fanIndex, target] {
        if (auto* self = weak.get()) self->targetConfirmed(fanIndex, target);
    });
    if (r.isAccepted()) {
        // Sent, the fan may be forced from now on: the lease and every way back count it. A fan
        // the helper still held after a failed hand-back is the user's again.
        if (stillForced_.value().contains(fanIndex)) stillForced_.modify([&](auto& s) { s.erase(fanIndex); });
        // An immediate OK (a direct write) is confirmed at once; a sent write waits in
        // `pendingTargets_` for its reply.
        if (r.isOK()) {
            forget(pendingTargets_, fanIndex);
            forcedTargets_.modify([&](auto& m) { m[fanIndex] = target; });
        } else {
            pendingTargets_.modify([&](auto& m) { m[fanIndex] = target; });
        }
        const TimePoint now = rt_.clock.continuousNow();
        // The session cap counts from the first forcing; each new target counts as a renewal for
        // the lease.
        if (!sessionStart_) sessionStart_ = now;
        lastRenewal_ = now;
        startWatchdog();
        // The sleep lock is taken before sleep could come while this fan is forced.
        updateSleepLock();
        recomputeState();
        return;
    }
    // The fan was taken out of automatic control for nothing: hand it back at once, and let
    // no earlier target of it be forced again.
    writer_->writeByte(*modeKey, spec_->autoMode);
    if (isRefusal(r)) return returnToAutomatic(refusalState(r));
    applyResult(r);
    // Cleanup is needed only if the fan already held an earlier target; a fan forced for the first
    // time was never added.
    if (fansMaybeForced().count(fanIndex)) {
        forget(forcedTargets_, fanIndex);
        forget(pendingTargets_, fanIndex);
        if (fansMaybeForced().empty()) endSession();
        updateSleepLock();
        recomputeState();
    }
}

// The blocked state is sent last because restoreAuto recomputes the state, which would replace a
// block sent earlier.
void SMCFanController::returnToAutomatic(State blocked) {
    if (!fansMaybeForced().empty()) endManualControl();
    restoreAuto();
    state_.send(std::move(blocked));
}

// Turns off the user's switch and persists that, so later setManual calls are ignored until it is
// turned on again.
void SMCFanController::endManualControl() {
    if (!enabled_.value()) return;
    log_.notice("Manual fan control ended");
    enabled_.set(false);
    persist();
}

void SMCFanController::handBackFailed(int fan, const std::string& why) {
    log_.error("The fan helper could not return fan {} to automatic control: {} \u2014 it stays forced, and the "
               "helper keeps trying",
               fan, why);
    if (!stillForced_.value().contains(fan)) stillForced_.modify([&](auto& s) { s.insert(fan); });
    // A failed write makes the helper hand back every other fan: so does this controller.
    restoreAuto();
    // A block already shown stays; otherwise the state is recomputed and shows manual, because the
    // fan is in `stillForced_`.
    if (state_.value().kind != StateKind::blocked) recomputeState();
    // Asks the helper at once which fans it still holds, so that this fan leaves `stillForced_` as
    // soon as the helper lets go of it.
    scheduleStillForcedCheck(Duration{});
}

void SMCFanController::askHelperOnce() {
    // Makes watchesHelper true for a single round: stillForcedAnswer clears it whatever the
    // answer.
    askHelper_ = true;
    scheduleStillForcedCheck(Duration{});
}

void SMCFanController::scheduleStillForcedCheck(Duration delay) {
    // At most one check is scheduled at a time, and none while there is nothing to watch; a zero
    // delay runs it on the next main-loop turn.
    if (stillForcedCheck_ || !watchesHelper()) return;
    WeakAnchor weak = self_.weak();
    stillForcedCheck_ = rt_.main.postAfter(delay, [weak] {
        if (auto* self = weak.get()) {
            // The handle is cleared before the check runs, so that the check's answer can schedule
            // the next one.
            self->stillForcedCheck_.reset();
            self->checkStillForced();
        }
    });
}

void SMCFanController::checkStillForced() {
    if (!watchesHelper() || !installer_) return;
    WeakAnchor weak = self_.weak();
    installer_->askForcedFans([weak](std::optional<FanHelperInstaller::Forced> forced) {
        if (auto* self = weak.get()) self->stillForcedAnswer(forced);
    });
}

bool SMCFanController::watchesHelper() const {
    // Watching goes on while any fan or record is held, any loss is unexplained, or a one-time
    // question is outstanding.
    return !stillForced_.value().empty() || !stillForcedRecords_.value().empty() || !lostWhileForced_.empty() ||
           askHelper_;
}

void SMCFanController::stillForcedAnswer(const std::optional<FanHelperInstaller::Forced>& answer) {
    // No answer (the helper is away or silent): it is asked again, and the fans stay as they are.
    // Asked once: no answer (no helper now) is not asked again for that.
    askHelper_ = false;
    if (answer) {
        // A record the helper cannot place names no fan number, and is still forced all the same.
        const auto& records = answer->records;
        const auto& before = stillForcedRecords_.value();
        if (records != before) {
            for (const auto& record : records)
                if (std::find(before.begin(), before.end(), record) == before.end())
                    log_.error("The fan helper cannot find the fan of its record {} to return it to automatic control",
                               record);
            for (const auto& record : before)
                if (std::find(records.begin(), records.end(), record) == records.end())
                    log_.notice("The fan helper no longer lists its record {} as forced", record);
            stillForcedRecords_.set(records);
        }
        // Example: the helper lists {0, 1} while this controller has 0 forced and nothing in
        // `stillForced_`, so 1 is kept as still forced.
        const std::set<int>* forced = &answer->fans;
        // A fan the helper holds that this program does not is one it could not hand back:
        // after the connection was lost (its start, or its end, failed to write the mode), or
        // one it forced under another number, or in an earlier run. It is still forced.
        std::set<int> kept;
        for (int fan : *forced)
            if (!fansMaybeForced().contains(fan) && !stillForced_.value().contains(fan)) kept.insert(fan);
        // After any answer, the fans lost with the connection are either listed by the helper, and
        // so kept above, or free again.
        lostWhileForced_.clear();
        if (!kept.empty()) {
            for (int fan : kept) log_.error("The fan helper could not return fan {} to automatic control", fan);
            stillForced_.modify([&](auto& s) { s.insert(kept.begin(), kept.end()); });
            if (state_.value().kind != StateKind::blocked) recomputeState();
        }
        // Example: `stillForced_` is {2} and the helper lists {0, 1}, so fan 2 is back in
        // automatic control and leaves the set.
        std::set<int> back;
        for (int fan : stillForced_.value())
            if (!forced->contains(fan)) back.insert(fan);
        if (!back.empty()) {
            for (int fan : back) log_.notice("The fan helper returned fan {} to automatic control", fan);
            stillForced_.modify([&](auto& s) {
                for (int fan : back) s.erase(fan);
            });
            if (state_.value().kind != StateKind::blocked) recomputeState();
        }
    }
    // Polling continues only while watchesHelper is still true; otherwise the call schedules
    // nothing.
    scheduleStillForcedCheck(config_.stillForcedPoll);
}

void SMCFanController::endSession() {
    if (watchdog_) watchdog_->cancel();
    watchdog_.reset();
    sessionStart_.reset();
    lastRenewal_.reset();
}

void SMCFanController::forgetTargets() {
    // Each map is published only when it changes.
    if (!forcedTargets_.value().empty()) forcedTargets_.set({});
    if (!pendingTargets_.value().empty()) pendingTargets_.set({});
}

// Every possibly forced fan gets an audited write of the automatic mode; the targets are dropped
// whatever those writes return. Without a spec or writer, nothing is written and only the targets
// are dropped.
void SMCFanController::restoreAuto() {
    if (spec_ && writer_) {
        for (int fan : fansMaybeForced()) {
            auto modeKey = spec_->modeKey(fan);
            if (!modeKey) continue;
            applyResult(auditedWrite("restore-auto", *modeKey, std::nullopt, spec_->autoMode));
        }
        forgetTargets();
        endSession();
        updateSleepLock();
        recomputeState();
    } else {
        forgetTargets();
    }
}

void SMCFanController::restoreAuto(int fanIndex) {
    // Only a fan that may be forced is handed back; the session ends with the last such fan.
    if (!spec_ || !writer_ || !fansMaybeForced().count(fanIndex)) return;
    if (auto modeKey = spec_->modeKey(fanIndex))
        applyResult(auditedWrite("restore-auto", *modeKey, std::nullopt, spec_->autoMode));
    forget(forcedTargets_, fanIndex);
    forget(pendingTargets_, fanIndex);
    if (fansMaybeForced().empty()) endSession();
    updateSleepLock();
    recomputeState();
}

Duration SMCFanController::lease() const {
    // Without an installer, the lease falls back to the shared constant.
    return installer_ ? installer_->lease() : std::chrono::seconds(FanControlConstants::leaseSeconds);
}

Duration SMCFanController::watchdogPeriod() const {
    // Well within the helper's lease, so that one late step never lets it lapse.
    return std::min(config_.watchdogTick, lease() / 4);
}

void SMCFanController::startWatchdog() {
    // Does nothing if the watchdog is already running, so repeated setManual calls share one loop.
    if (watchdog_) return;
    watchdog_.emplace(watchdogLoop(self_.weak(), rt_.main));
}

// Holds only a weak anchor and an executor, never `this`, across suspensions; the period is read
// again on each pass, because the lease may change.
Task<void> SMCFanController::watchdogLoop(WeakAnchor weak, Executor& main) {
    for (;;) {
        if (co_await isCancelled()) co_return;
        Duration period;
        {
            auto* self = weak.get();
            if (!self) co_return;
            period = self->watchdogPeriod();
        }
        co_await sleepFor(main, period);
        if (co_await isCancelled()) co_return;
        if (auto* self = weak.get()) self->watchdogStep();
    }
}

void SMCFanController::watchdogStep() {
    // With nothing left to hold, the watchdog stops itself.
    if (fansMaybeForced().empty() || !spec_ || !writer_) {
        if (watchdog_) watchdog_->cancel();
        watchdog_.reset();
        return;
    }
    const TimePoint now = rt_.clock.continuousNow();
    // The helper's lease may have run out meanwhile (the machine slept, the loop stalled): its
    // fans are automatic again, and they stay so.
    if (lastRenewal_ && now - *lastRenewal_ > lease()) {
        log_.notice("Fan watchdog came {:.1f}s after the last renewal \u2014 reverting to automatic",
                    toSeconds(now - *lastRenewal_));
        endManualControl();
        return restoreAuto();
    }
    if (sessionStart_ && now - *sessionStart_ > config_.maxManualSession) {
        log_.notice("Fan manual session exceeded cap \u2014 reverting to automatic");
        statusNote_.set("auto-reverted-after-timeout");
        endManualControl();
        return restoreAuto();
    }
    // The last target sent for a fan is the one to hold.
    auto targets = pendingTargets_.value();
    // insert keeps keys already present, so a pending target overrides a confirmed one. Example:
    // pending {0: 3000} and forced {0: 2500} renew 3000.
    targets.insert(forcedTargets_.value().begin(), forcedTargets_.value().end());
    for (const auto& [fan, target] : targets) {
        auto modeKey = spec_->modeKey(fan);
        auto targetKey = spec_->targetKey(fan);
        if (!modeKey || !targetKey) continue;
        // Renewals carry no `answered` callback: their late failures go through onAsyncError.
        FanWriteResult r = writer_->writeByte(*modeKey, spec_->forcedMode);
        if (r.isAccepted()) r = writer_->writeRPM(*targetKey, double(target));
        if (isRefusal(r)) return returnToAutomatic(refusalState(r));
    }
    // Reached only when no renewal was refused in this pass.
    lastRenewal_ = now;
}

void SMCFanController::onLateFailure(const FanWriteAnswer& f, bool audited) {
    if (!audited) audit("helper-write", f.key.empty() ? std::string("\u2014") : f.key, f.value, f.result);
    // An unanswered write shows as not answering; any other late failure shows as a lost
    // connection, unless the helper refused it, which is handled below.
    State blocked = f.unanswered ? State::blocked(Block::notAnswering, std::string(kNotAnsweringMessage))
                                 : State::blocked(Block::connectionLost, std::string(kConnectionLostMessage));
    if (f.result.kind() == FanWriteResult::Kind::notPermitted) {
        // The helper's own words name keys and driver codes: the log keeps them, the card
        // says what they mean for the user.
        std::optional<int> fan;
        if (auto named = smcfan::parse(f.key)) fan = named->fan;
        // A refused hand-back leaves the fan forced, whatever else the helper returned.
        const std::uint8_t automatic = spec_ ? spec_->autoMode : 0;
        // A refused write of the automatic mode to a fan's mode key is a failed hand-back: the fan
        // stays in `stillForced_` instead of being shown as a plain block.
        if (fan && f.key.ends_with("Md") && f.value == automatic) {
            abortVerification();
            return handBackFailed(*fan, f.message);
        }
        // The helper's message decides the block: a fan that stood still, a fan given up on, or
        // any other failed write.
        const auto still = fangiveup::fanThatStoodStill(f.message);
        const Block why = still                               ? Block::otherFanStill
                          : fangiveup::isRefusal(f.message) ? Block::fanGivenUp
                                                            : Block::writeFailed;
        blocked = State::blocked(why, fmt::format("The fan helper refused {}: {}", f.key, f.message), fan, still);
        log_.error("{}", blocked.message);
    }
    abortVerification();
    returnToAutomatic(std::move(blocked));
}

// Example: baseline 1800, Mn 1200 and Mx 6000 give lo 1400 and hi 5800, so the target is 1800 +
// 600 = 2400. With no limits and baseline 0, it is 1400 + 600 = 2000. With Mn 3000 and Mx 3100, hi
// (2900) is below lo (3200), and lo caps the result at 3200.
int SMCFanController::safeTestTarget(double baseline, std::optional<double> min, std::optional<double> max) {
    if (!std::isfinite(baseline)) baseline = 0;
    if (min && !std::isfinite(*min)) min.reset();
    if (max && !std::isfinite(*max)) max.reset();
    double lo = min ? *min + 200 : 1400;
    double hi = max ? *max - 200 : 4300;
    double t = std::min(std::max(std::max(baseline, lo) + 600, lo), std::max(hi, lo));
    // Readings beyond any fan's range have no sensible test speed: the fan's own ceiling.
    t = std::clamp(t, 0.0, double(std::numeric_limits<int>::max()));
    return int(std::trunc(t));
}

Task<void> SMCFanController::verifyOnThisMac(int fanIndex) {
    // A refused start returns an empty task and leaves the state as it was.
    if (!consentGiven_.value() || !writer_ || fanIndex < 0 || fanIndex >= writer_->fanCount() ||
        state_.value().kind == StateKind::verifying || !isModelKnown())
        return Task<void>();
    state_.send(State::of(StateKind::verifying));
    statusNote_.set("");
    // A new generation makes any earlier run stale, so it stops at its next look-up.
    verifyTask_.emplace(verification(self_.weak(), rt_.main, fanIndex, ++verifyGeneration_));
    return *verifyTask_;
}

Task<void> SMCFanController::verification(WeakAnchor weak, Executor& main, int fanIndex, std::uint64_t generation) {
    // The controller may go away while the test sleeps: every step looks it up again.
    auto live = [&]() -> SMCFanController* {
        auto* self = weak.get();
        if (!self || self->verifyGeneration_ != generation) return nullptr;
        return self;
    };
    SMCFanController* self = live();
    if (!self) co_return;
    const std::string modeKey = modeKeyOf(fanIndex);
    const std::string targetKey = targetKeyOf(fanIndex);
    // Without an actual-speed reading, the baseline is 0.
    const double baseline = self->reading(smcfan::keyOrNone(fanIndex, "Ac")).value_or(0.0);
    const std::string maxKey = smcfan::keyOrNone(fanIndex, "Mx");
    int target = safeTestTarget(baseline, self->reading(smcfan::keyOrNone(fanIndex, "Mn")), self->reading(maxKey));
    // A fan driven by its pwm duty whose limits are not known yet: the helper measures it at
    // its first forcing, and its limits appear once that is done.
    const bool measured = self->reading(smcfan::keyOrNone(fanIndex, "Dc")) && !self->reading(maxKey);
    const int readings = self->config_.verifyReadings;
    const Duration interval = self->config_.verifyInterval;

    // Set before any write, so that a fail-safe or a lost connection sees the test and the sleep
    // lock is held.
    self->verifyingFan_ = fanIndex;
    self->updateSleepLock();
    // The test's outcome, then the fan handed back to the firmware whatever it was.
    auto conclude = [&](SMCFanController& me, bool success, const FanWriteResult& result) {
        me.finishVerify(success, result);
        me.auditedWrite("verify-revert", modeKey, 0, std::uint8_t(0));
        me.verifyingFan_.reset();
        me.updateSleepLock();
    };

    FanWriteResult r = self->auditedWrite("verify-force", modeKey, 1, std::uint8_t(1));
    if (r.isAccepted()) r = self->auditedWrite("verify-target", targetKey, target, double(target));
    if (!r.isAccepted()) {
        conclude(*self, false, r);
        co_return;
    }
    if (measured) {
        // The watchdog does not run for a test, so this loop renews the mode and target itself at
        // the watchdog's period.
        const Duration renewal = self->watchdogPeriod();
        const TimePoint until = self->rt_.clock.continuousNow() + self->config_.measureWait;
        TimePoint renewed = self->rt_.clock.continuousNow();
        while (!self->reading(maxKey)) {
            if (self->rt_.clock.continuousNow() >= until) {
                self->log_.notice("Fan {} was not measured in time", fanIndex);
                conclude(*self, false, FanWriteResult::unsupported());
                co_return;
            }
            co_await sleepFor(main, interval);
            self = live();
            if (!self) co_return;  // a refusal or a fail-safe ended the test meanwhile
            // The helper's lease runs on while the fan is measured.
            if (self->rt_.clock.continuousNow() - renewed >= renewal) {
                renewed = self->rt_.clock.continuousNow();
                if (self->writer_->writeByte(modeKey, 1).isAccepted()) self->writer_->writeRPM(targetKey, double(target));
            }
        }
        // Once Mx is readable, the test target is computed again within the measured limits and
        // sent.
        target = safeTestTarget(baseline, self->reading(smcfan::keyOrNone(fanIndex, "Mn")), self->reading(maxKey));
        r = self->auditedWrite("verify-target", targetKey, target, double(target));
        if (!r.isAccepted()) {
            conclude(*self, false, r);
            co_return;
        }
    }
    for (int i = 0; i < readings; ++i) {
        co_await sleepFor(main, interval);
        self = live();
        if (!self) co_return;  // handed back by a fail-safe meanwhile
        double actual = self->reading(smcfan::keyOrNone(fanIndex, "Ac")).value_or(baseline);
        // Example: baseline 1800 and target 2400 leave a gap of 600, so any reading within 300 of
        // the target (2100–2700) passes. A fan whose baseline already equals the target, or that
        // has no reading, can never pass.
        if (std::fabs(actual - target) < 0.5 * std::fabs(baseline - target)) {
            self->spec_ = FanControlSpec::verified();
            self->verifiedModel_ = self->model_;
            // The verified spec and model are persisted before the fan is handed back.
            self->persist();
            conclude(*self, true, FanWriteResult::ok());
            co_return;
        }
    }
    conclude(*self, false, FanWriteResult::unsupported());
}

void SMCFanController::finishVerify(bool success, const FanWriteResult& result) {
    forgetTargets();
    // Forgetting the targets first keeps the test's writes out of the manual state.
    if (success) {
        statusNote_.set("verified");
    } else if (isRefusal(result)) {
        // A refusal leaves the block shown and skips the recompute that would replace it.
        state_.send(refusalState(result));
        statusNote_.set("blocked");
        return;
    } else {
        statusNote_.set("no-response");
    }
    // The test state must be replaced before recomputeState, which leaves a running test's state
    // as it is.
    state_.send(State::of(consentGiven_.value() ? StateKind::unverified : StateKind::needsConsent));
    recomputeState();
}

void SMCFanController::abortVerification() {
    // Does nothing unless a test is running or shown.
    if (!verifyingFan_ && state_.value().kind != StateKind::verifying) return;
    ++verifyGeneration_;
    if (verifyTask_) verifyTask_->cancel();
    verifyTask_.reset();
    // The fan under test is reverted with mode 0.
    if (verifyingFan_ && writer_) auditedWrite("verify-revert", modeKeyOf(*verifyingFan_), 0, std::uint8_t(0));
    verifyingFan_.reset();
    state_.send(State::of(consentGiven_.value() ? StateKind::unverified : StateKind::needsConsent));
    recomputeState();
    updateSleepLock();
}

void SMCFanController::updateSleepLock() {
    // Sleep is held while a fan may be forced or a test is running; a lock is acquired only when a
    // sleep inhibitor exists.
    const bool needed = !fansMaybeForced().empty() || verifyingFan_.has_value();
    if (needed) {
        if (!sleepLock_ && platform_.sleepInhibitor)
            sleepLock_ = platform_.sleepInhibitor->acquire("Vantorel returns forced fans to automatic control");
        return;
    }
    if (!sleepLock_) return;
    // Sleep may go ahead once the helper has answered the writes that handed the fans back.
    WeakAnchor weak = self_.weak();
    auto release = [weak] {
        auto* self = weak.get();
        if (!self) return;
        SMCFanController& me = *self;
        // Checked again when it runs, because a fan may have been forced meanwhile.
        if (me.fansMaybeForced().empty() && !me.verifyingFan_) me.sleepLock_.reset();
    };
    if (routing_)
        routing_->whenSettled(release);
    else
        release();
}

void SMCFanController::applicationWillTerminate() {
    // Fans that are forced, under test, or held by the helper all get handed back on quit.
    std::set<int> fans = fansMaybeForced();
    if (verifyingFan_) fans.insert(*verifyingFan_);
    fans.insert(stillForced_.value().begin(), stillForced_.value().end());
    // No further check or test may run once quitting has begun.
    if (stillForcedCheck_) rt_.main.cancel(*stillForcedCheck_);
    stillForcedCheck_.reset();
    ++verifyGeneration_;
    if (verifyTask_) verifyTask_->cancel();
    if (!fans.empty() && writer_) {
        // Falls back to the built-in mode key when there is no spec, or when the spec has no key
        // for the fan.
        auto modeKey = [&](int fan) { return spec_ ? spec_->modeKey(fan).value_or(modeKeyOf(fan)) : modeKeyOf(fan); };
        const std::uint8_t automatic = spec_ ? spec_->autoMode : 0;
        if (routing_ && routing_->routesToHelper() && installer_) {
            // The main loop has ended: the helper's reply is awaited here, on its own thread.
            auto reply = installer_->restoreAutoAndWait(config_.quitReplyTimeout);
            // A single request hands back all fans, and its one result is audited for each fan; a
            // missing reply counts as unreachable.
            FanWriteResult r = !reply      ? FanWriteResult::failed(RoutingFanWriter::kHelperUnreachable)
                               : reply->ok ? FanWriteResult::ok()
                                           : FanWriteResult::notPermitted();
            for (int fan : fans) audit("restore-auto", modeKey(fan), std::nullopt, r);
            if (!r.isOK())
                log_.error("Helper did not confirm the restore on quit ({}); its lease returns the fans",
                           reply && reply->message ? *reply->message : r.text());
        } else {
            // Without the helper route, each fan gets a direct write of the automatic mode, with
            // that write's own result audited.
            for (int fan : fans)
                audit("restore-auto", modeKey(fan), std::nullopt, writer_->writeByte(modeKey(fan), automatic));
        }
    }
    forgetTargets();
    verifyingFan_.reset();
    endSession();
    // The lock is dropped at once: on quit, nothing waits for the writes to be answered.
    sleepLock_.reset();
}

}  // namespace vtl
