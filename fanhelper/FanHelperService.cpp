#include "fanhelper/FanHelperService.h"

#include <cerrno>
#include <cstring>
#include <future>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/SMCFanKeys.h"
#include "shared/FanControlXPCCodec.h"
#include "shared/FanGiveUp.h"

namespace vtl {

namespace {

// "[0, 1]"
std::string fanList(const std::set<int>& fans) {
    std::string out = "[";
    for (int fan : fans) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(fan);
    }
    return out + "]";
}

// Distinct refusal lines written per window; beyond them refusals are only counted, so that
// a flood of ever-different keys cannot grow the log without bound either.
constexpr std::size_t kMaxTrackedRefusals = 64;

// Records no fan matches named one by one in a line of the log or the audit; the rest are
// counted, so that a folder full of names nobody should have put there cannot flood either.
constexpr std::size_t kNamedStrays = 8;

// A record's name as the status, the log and the audit show it: whatever its folder holds,
// one line, and the whole of a name the folder can hold.
std::string shownRecord(std::string_view name) { return AuditLog::escaped(name, 255); }
std::string shownReason(std::string_view why) { return AuditLog::escaped(why, 1024); }

}  // namespace

FanHelperService::FanHelperService(Executor& timers, const Clock& clock, WorkerPool& workers, Log& log, SMCService* smc,
                                   const SysctlProvider& sysctl, Config config)
    : log_(log.category("FanHelper")),
      smc_(smc),
      timers_(timers),
      clock_(clock),
      auditLog_(config.auditLogPath, clock),
      sysctl_(sysctl),
      config_(std::move(config)),
      queue_(workers, timers, std::string(queueLabel)),
      loop_(smc_, config_.pwmLoop) {}

FanHelperService::~FanHelperService() {
    runSync([this] {
        cancelTimersLocked();
        cancelRetryLocked();
        if (loopTimer_) timers_.cancel(loopTimer_->id);
        loopTimer_.reset();
    });
    self_.reset();
}

void FanHelperService::runSync(const std::function<void()>& work) {
    std::promise<void> done;
    auto finished = done.get_future();
    queue_.async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

const std::string& FanHelperService::model(const SysctlProvider& sysctl) {
    static const std::string value = [&] {
        std::string m;
        if (auto v = sysctl.lookup("hw.model")) {
            if (auto* text = std::get_if<std::string>(&v->value))
                m = *text;
            else if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&v->value))
                m.assign(bytes->begin(), bytes->end());
        }
        if (auto nul = m.find('\0'); nul != std::string::npos) m.resize(nul);
        return m.empty() ? std::string("Unknown") : m;
    }();
    return value;
}

std::string_view FanHelperService::text(RestoreReason reason) {
    switch (reason) {
        case RestoreReason::startupBaseline: return "startup baseline";
        case RestoreReason::shutdown: return "shutdown";
        case RestoreReason::leaseExpired: return "lease expired";
        case RestoreReason::hardCap: return "hard cap";
        case RestoreReason::writeError: return "write error";
        case RestoreReason::appRequested: return "app requested";
        case RestoreReason::fanGivenUp: return "fan given up";
    }
    return "unknown";
}

std::optional<FanHelperService::Key> FanHelperService::classify(std::string_view key) {
    // Only the fans the protocol names by a digit; the keys of the others are read-only.
    auto named = smcfan::parse(key);
    if (!named || !smcfan::controllable(named->fan)) return std::nullopt;
    if (named->suffix == "Md") return Key{Key::Kind::mode, named->fan};
    if (named->suffix == "Tg") return Key{Key::Kind::target, named->fan};
    return std::nullopt;
}

void FanHelperService::writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) {
    queue_.async([this, key = std::move(key), value, isFloat, reply = std::move(reply)] {
        writeLocked(key, value, isFloat, reply);
    });
}

void FanHelperService::restoreAuto(ResultReply reply) {
    queue_.async([this, reply = std::move(reply)] {
        if (!smcOpen_ && !canRestoreLocked()) return reply(false, std::string("SMC not open"));
        // A fan that could not be written back is reported, so the caller does not take a
        // still-forced fan for an automatic one.
        if (auto failure = restoreAllLocked(RestoreReason::appRequested)) return reply(false, *failure);
        reply(true, std::nullopt);
    });
}

void FanHelperService::status(StatusReply reply) {
    queue_.async([this, reply = std::move(reply)] {
        std::map<std::string, std::string> out{
            {"version", std::string(version)},
            {"model", model(sysctl_)},
            {"smcOpen", smcOpen_ ? "1" : "0"},
            {"fanCount", std::to_string(smcOpen_ ? smc_.fanCount() : 0)},
            {"forcedFans", forcedListLocked(",")},
            // The lease in force, which a test mode may have shortened.
            {"leaseSeconds", fmt::format("{}", std::chrono::duration<double>(config_.lease).count())},
        };
        // Records of forced fans that match no fan now, by name: still forced all the same. As
        // many whole names as a status text carries, and how many more there are.
        if (config_.records) {
            std::string records;
            std::size_t left = strays_.size();
            auto more = [](std::size_t n) { return fmt::format("+{} more", n); };
            for (const auto& [record, why] : strays_) {
                std::string longer = records + (records.empty() ? "" : ",") + record;
                if (longer.size() + (left > 1 ? 1 + more(left - 1).size() : 0) > FanControlXPCCodec::maxStatusTextLength) {
                    records += (records.empty() ? "" : ",") + more(left);
                    break;
                }
                records = std::move(longer);
                --left;
            }
            out["forcedRecords"] = records;
        }
        reply(std::move(out));
    });
}

void FanHelperService::ping(PingReply reply) { reply("ok " + std::string(version)); }

void FanHelperService::startup() {
    runSync([this] {
        if (auto failure = smc_.open()) {
            log_.error("SMC open failed: {}", failure->text());
        } else {
            smcOpen_ = true;
        }
        restoreAllLocked(RestoreReason::startupBaseline);
        audit(fmt::format("helper {} started; model={} fans={}", version, model(sysctl_),
                          smcOpen_ ? smc_.fanCount() : 0));
    });
}

bool FanHelperService::shutdownReleasing() {
    bool allAutomatic = true;
    runSync([&] {
        restoreAllLocked(RestoreReason::shutdown);
        allAutomatic = forcedFans_.empty() && strays_.empty();
        flushRefusalsLocked(true);
        // Closed for good: writes still queued behind this one are refused, not applied.
        smcOpen_ = false;
        closed_ = true;
        cancelRetryLocked();
    });
    return allAutomatic;
}

void FanHelperService::writeLocked(const std::string& key, std::int64_t value, bool isFloat, const ResultReply& reply) {
    if (!smcOpen_) return reply(false, std::string("SMC not open"));
    auto classified = classify(key);
    // A fan this machine does not have is no fan-control key either.
    if (classified && classified->fan >= smc_.fanCount()) classified.reset();
    if (!classified) {
        std::string shown = AuditLog::escaped(key);
        auditRefusalLocked("REJECTED non-fan key " + shown);
        return reply(false, "Refused: " + shown + " is not a fan-control key");
    }
    const int fan = classified->fan;
    HelperSMC::WriteOutcome failure;
    const bool byDuty = loop_.drivesByDuty(fan);
    if (classified->kind == Key::Kind::target) {
        if (std::uint64_t(value) > std::uint64_t(maxTargetRPM)) return reply(false, std::string("RPM out of range"));
        if (givenUp_.contains(fan)) return reply(false, givenUp_.at(fan));
        if (byDuty) {
            // The loop holds the target within what the fan was measured to do.
            if (!loop_.holds(fan)) failure = forceModeLocked(fan);
            if (!failure) failure = loop_.hold(fan, double(value), clock_.continuousNow());
            if (!failure) heldLocked(fan);
        } else {
            // Never below what the fan needs nor above what it can do, where the SMC says so.
            auto mn = smc_.readNumber(smcfan::keyOrNone(fan, "Mn"));
            auto mx = smc_.readNumber(smcfan::keyOrNone(fan, "Mx"));
            if ((mn && double(value) < *mn) || (mx && double(value) > *mx))
                return reply(false, std::string("RPM out of range"));
            // A target only on a fan in manual mode, which the restores hand back: a fan that
            // has no mode to force has no way back either.
            if (!forcedFans_.contains(fan)) failure = forceModeLocked(fan);
            if (!failure) failure = smc_.writeRPM(key, double(value));
            if (!failure) heldLocked(fan);
        }
    } else {
        if (std::uint64_t(value) > 1 || isFloat) return reply(false, std::string("Bad mode value"));
        if (value == 1 && givenUp_.contains(fan)) return reply(false, givenUp_.at(fan));
        // Handed back by the application itself: the fan may be forced again.
        if (value == 0) {
            loop_.release(fan);
            givenUp_.erase(fan);
        }
        failure = value == 1 ? forceModeLocked(fan) : smc_.writeByte(key, 0);
        if (!failure) {
            if (value == 1) {
                heldLocked(fan);
            } else {
                releasedLocked(fan);
                // The client's way back: a record of a fan no client holds goes back too.
                sweepLocked(RestoreReason::appRequested);
            }
        }
    }
    if (failure) {
        // The client gets the result byte; the log and the audit get what the SMC said of it:
        // the file and the error.
        std::vector<std::string> said = config_.records ? config_.records->takeRefusals() : std::vector<std::string>{};
        const std::string line = fmt::format("write {}={} failed: {}", key, value,
                                             said.empty() ? failure->text() : fmt::format("{}", fmt::join(said, "; ")));
        if (auditRefusalLocked(shownReason(line))) log_.error("{}", line);
        restoreAllLocked(RestoreReason::writeError);
        return reply(false, failure->text());
    }
    noteRefusalsLocked();
    audit(fmt::format("write {}={}", key, value));
    reply(true, std::nullopt);
}

void FanHelperService::noteRefusalsLocked() {
    if (!config_.records) return;
    for (const std::string& text : config_.records->takeRefusals())
        if (auditRefusalLocked(shownReason(text))) log_.error("{}", text);
}

HelperSMC::WriteOutcome FanHelperService::forceModeLocked(int fan) {
    const std::string key = smcfan::keyOrNone(fan, "Md");
    const auto before = smc_.readByte(key);
    auto failure = smc_.writeByte(key, 1);
    // Taken all the same: forced, and handed back with the others by the restore that follows.
    if (failure && before != 1 && smc_.readByte(key) == 1) forcedFans_.insert(fan);
    return failure;
}

FanHelperService::HandBack FanHelperService::handBackLocked(const std::set<int>& fans, bool baseline,
                                                            const std::set<int>& held) {
    HandBack out;
    std::set<int> walked, byRecord;
    if (config_.records) {
        auto walk = config_.records->handBack(held);
        if (walk.unreadable) {
            // Out of descriptors, the fans known forced go back by their keys (which need none);
            // the records are walked again at the next way back. Any other reason is a folder
            // whose fans may be forced and cannot be known.
            log_.error("the records of forced fans cannot be read: {}", std::strerror(*walk.unreadable));
            if (*walk.unreadable != EMFILE && *walk.unreadable != ENFILE)
                out.strays["records"] = fmt::format("cannot be read ({})", std::strerror(*walk.unreadable));
        }
        byRecord = walk.recordedFans;
        for (const auto& record : walk.records) {
            if (!record.fan) {
                if (record.kept)
                    out.strays[shownRecord(record.name)] = shownReason(*record.kept);
                else
                    log_.notice("the fan of record {} is back, a fan of a chip that came after this helper started",
                                shownRecord(record.name));
                continue;
            }
            walked.insert(*record.fan);
            if (record.kept)
                out.failed.emplace(*record.fan, shownReason(*record.kept));
            else
                out.byRecord.insert(*record.fan);
        }
        // A fan whose mode went back but not its target is still forced.
        for (const auto& [fan, why] : out.failed) out.byRecord.erase(fan);
        out.restored = out.byRecord;
    }
    if (!smcOpen_) {
        noteRefusalsLocked();
        return out;
    }
    for (int fan : fans) {
        if (walked.contains(fan) || held.contains(fan)) continue;
        // A fan whose way back is a record, and has none, was never forced here.
        if (baseline && byRecord.contains(fan)) continue;
        // One unwritable fan must not keep the others forced: go on with the next.
        auto failure = smc_.writeByte(smcfan::keyOrNone(fan, "Md"), 0);
        if (!failure) {
            out.restored.insert(fan);
            continue;
        }
        // A fan without a mode key cannot have been left manual: nothing failed there.
        if (baseline && failure->meansNoControl()) continue;
        out.failed.emplace(fan, failure->text());
    }
    noteRefusalsLocked();
    return out;
}

std::optional<std::string> FanHelperService::restoreAllLocked(RestoreReason reason) {
    if (!canRestoreLocked()) return std::nullopt;
    // No duty is written after this: the fans go back to the chip's own control.
    loop_.releaseAll();
    // Handed back by the application itself: fans given up may be forced again.
    if (reason == RestoreReason::appRequested) givenUp_.clear();
    // With nothing forced, every fan: one left manual (by an earlier run, say) comes back too.
    const bool baseline = forcedFans_.empty();
    std::set<int> fans = forcedFans_;
    if (baseline) {
        // Fans beyond the ones a key names by its digit are never forced by their key.
        int count = std::clamp(smc_.fanCount(), 1, smcfan::kMaxControllable);
        for (int i = 0; i < count; ++i) fans.insert(i);
    }
    HandBack back = handBackLocked(fans, baseline, {});
    for (const auto& [fan, why] : back.failed) log_.error("restore of fan {} failed: {}", fan, why);
    std::size_t named = 0;
    for (const auto& [record, why] : back.strays) {
        if (named++ == kNamedStrays) {
            log_.error("restore of the fans of {} more records failed", back.strays.size() - kNamedStrays);
            break;
        }
        log_.error("restore of the fan of record {} failed: {}", record, why);
    }
    // What came back is automatic; what did not stays forced, and is tried again shortly.
    forcedFans_.clear();
    for (const auto& [fan, why] : back.failed) forcedFans_.insert(fan);
    if (!baseline || !back.failed.empty() || !back.strays.empty() || !back.byRecord.empty())
        auditRestoreLocked(reason, baseline ? back.byRecord : back.restored, back.failed, back.strays);
    cancelTimersLocked();
    std::optional<std::string> firstFailure;
    if (!back.failed.empty())
        firstFailure = back.failed.begin()->second;
    else if (!back.strays.empty())
        firstFailure = fmt::format("record {}: {}", back.strays.begin()->first, back.strays.begin()->second);
    pendingRestore_ = std::move(back.failed);
    strays_ = std::move(back.strays);
    pendingReason_ = reason;
    retryDelay_ = Duration{};
    armRetryLocked();
    return firstFailure;
}

void FanHelperService::sweepLocked(RestoreReason reason) {
    if (!config_.records || !canRestoreLocked()) return;
    const std::set<int> held = heldFansLocked();
    HandBack back = handBackLocked({}, false, held);
    if (back.restored.empty() && back.failed.empty() && back.strays.empty()) return;
    for (int fan : back.restored) forcedFans_.erase(fan);
    for (const auto& [fan, why] : back.failed) forcedFans_.insert(fan);
    auditRestoreLocked(reason, back.restored, back.failed, back.strays);
    const bool wasWaiting = !pendingRestore_.empty() || !strays_.empty();
    for (int fan : back.restored) pendingRestore_.erase(fan);
    for (auto& [fan, why] : back.failed) pendingRestore_[fan] = why;
    strays_ = std::move(back.strays);
    if (!wasWaiting) {
        pendingReason_ = reason;
        retryDelay_ = Duration{};
    }
    armRetryLocked();
}

std::set<int> FanHelperService::heldFansLocked() const {
    std::set<int> held;
    for (int fan : forcedFans_)
        if (!pendingRestore_.contains(fan)) held.insert(fan);
    return held;
}

void FanHelperService::auditRestoreLocked(RestoreReason reason, const std::set<int>& restored,
                                          const Failures& failed, const Strays& strays) {
    if (failed.empty() && strays.empty()) {
        audit(fmt::format("restore \u2192 automatic ({}); fans={}", text(reason), fanList(restored)));
        return;
    }
    std::string errors;
    for (const auto& [fan, why] : failed) errors += fmt::format("{}{}: {}", errors.empty() ? "" : ", ", fan, why);
    std::size_t named = 0;
    for (const auto& [record, why] : strays) {
        if (named++ == kNamedStrays) {
            errors += fmt::format(", {} more records", strays.size() - kNamedStrays);
            break;
        }
        errors += fmt::format("{}record {}: {}", errors.empty() ? "" : ", ", record, why);
    }
    audit(fmt::format("restore \u2192 automatic incomplete ({}); fans={}; failed=[{}]", text(reason), fanList(restored),
                      errors));
}

void FanHelperService::armRetryLocked() {
    cancelRetryLocked();
    if ((pendingRestore_.empty() && strays_.empty()) || !canRestoreLocked()) return;
    retryDelay_ = std::clamp(retryDelay_ * 2, config_.retryFirst, config_.retryMax);
    retry_ = armTimerLocked(retryDelay_, &FanHelperService::retryRestore);
}

void FanHelperService::cancelRetryLocked() {
    if (retry_) timers_.cancel(retry_->id);
    retry_.reset();
}

void FanHelperService::retryRestore(std::uint64_t generation) {
    if (!retry_ || retry_->generation != generation) return;
    retry_.reset();
    if (!canRestoreLocked()) return;
    std::set<int> fans;
    for (const auto& [fan, why] : pendingRestore_) fans.insert(fan);
    HandBack back = handBackLocked(fans, false, heldFansLocked());
    for (int fan : back.restored) forcedFans_.erase(fan);
    for (const auto& [fan, why] : back.failed) forcedFans_.insert(fan);
    // The same failure again is not news: a fan that never comes back writes no line per try.
    const bool changed = back.failed != pendingRestore_ || back.strays != strays_;
    if (!back.restored.empty() || changed) auditRestoreLocked(pendingReason_, back.restored, back.failed, back.strays);
    pendingRestore_ = std::move(back.failed);
    strays_ = std::move(back.strays);
    armRetryLocked();
}

bool FanHelperService::anyHeldLocked() const {
    return std::any_of(forcedFans_.begin(), forcedFans_.end(), [&](int fan) { return !pendingRestore_.contains(fan); });
}

void FanHelperService::heldLocked(int fan) {
    forcedFans_.insert(fan);
    // Forced again by a client: its lease guards the fan from now on, not the retries.
    if (pendingRestore_.erase(fan) && pendingRestore_.empty() && strays_.empty()) cancelRetryLocked();
    armWatchdogLocked();
    armLoopLocked();
}

void FanHelperService::releasedLocked(int fan) {
    forcedFans_.erase(fan);
    if (pendingRestore_.erase(fan) && pendingRestore_.empty() && strays_.empty()) cancelRetryLocked();
    if (!anyHeldLocked()) cancelTimersLocked();
}

std::string FanHelperService::forcedListLocked(std::string_view separator) const {
    std::string out;
    for (int fan : forcedFans_) {
        if (!out.empty()) out += separator;
        out += std::to_string(fan);
    }
    return out;
}

std::optional<FanHelperService::Timer> FanHelperService::armTimerLocked(Duration delay,
                                                                        void (FanHelperService::*fire)(std::uint64_t)) {
    std::uint64_t generation = nextGeneration_++;
    auto weak = self_.weak();
    TimerId id = timers_.postAfter(delay, [weak, generation, fire] {
        auto* service = weak.get();
        if (!service) return;
        service->queue_.async([weak, generation, fire] {
            if (auto* s = weak.get()) (s->*fire)(generation);
        });
    });
    return Timer{id, generation};
}

void FanHelperService::armWatchdogLocked() {
    if (watchdog_) timers_.cancel(watchdog_->id);
    watchdog_ = armTimerLocked(config_.lease, &FanHelperService::leaseExpired);
    if (!hardCap_) hardCap_ = armTimerLocked(config_.hardCap, &FanHelperService::hardCapReached);
}

void FanHelperService::cancelTimersLocked() {
    if (watchdog_) timers_.cancel(watchdog_->id);
    if (hardCap_) timers_.cancel(hardCap_->id);
    watchdog_.reset();
    hardCap_.reset();
}

void FanHelperService::leaseExpired(std::uint64_t generation) {
    // A timer cancelled or re-armed after it had already fired is stale.
    if (!watchdog_ || watchdog_->generation != generation) return;
    watchdog_.reset();
    log_.notice("Fan lease expired \u2014 fail-safe restoring automatic");
    audit("lease expired \u2014 fail-safe");
    restoreAllLocked(RestoreReason::leaseExpired);
}

void FanHelperService::hardCapReached(std::uint64_t generation) {
    if (!hardCap_ || hardCap_->generation != generation) return;
    hardCap_.reset();
    audit("max manual duration reached \u2014 fail-safe");
    restoreAllLocked(RestoreReason::hardCap);
}

void FanHelperService::armLoopLocked() {
    if (loopTimer_ || !loop_.needsSteps(forcedFans_)) return;
    loopTimer_ = armTimerLocked(loop_.config().period, &FanHelperService::loopTick);
}

void FanHelperService::loopTick(std::uint64_t generation) {
    if (!loopTimer_ || loopTimer_->generation != generation) return;
    loopTimer_.reset();
    if (!smcOpen_) return;
    for (const auto& event : loop_.step(clock_.continuousNow(), forcedFans_)) {
        using Kind = PwmFanLoop::Event::Kind;
        switch (event.kind) {
            case Kind::measured: audit(event.text); break;
            case Kind::doesNotFollow:
            case Kind::stalled:
            case Kind::neighbourStill: giveUpLocked(event.fan, event.text); break;
            case Kind::writeFailed:
                log_.error("speed loop of fan {} failed: {}", event.fan, event.text);
                noteRefusalsLocked();
                restoreAllLocked(RestoreReason::writeError);
                break;
        }
    }
    armLoopLocked();
}

void FanHelperService::giveUpLocked(int fan, const std::string& why) {
    // Named twice in one round (it stood still and its chip's other fan too): handed back once.
    if (!forcedFans_.contains(fan)) return;
    const std::string reason = fangiveup::refusal(fan, why);
    log_.error("{}", reason);
    givenUp_[fan] = reason;
    auto failure = smc_.writeByte(smcfan::keyOrNone(fan, "Md"), 0);
    noteRefusalsLocked();
    if (failure) {
        // Still forced: the retries hand it back like any fan whose restore failed.
        audit(fmt::format("{}; restore failed: {}", why, failure->text()));
        if (pendingRestore_.empty()) pendingReason_ = RestoreReason::fanGivenUp;
        pendingRestore_.emplace(fan, failure->text());
        armRetryLocked();
        return;
    }
    audit(fmt::format("{} \u2014 restore \u2192 automatic; fans=[{}]", why, fan));
    releasedLocked(fan);
}

void FanHelperService::audit(std::string_view text) { auditLog_.append(text); }

bool FanHelperService::auditRefusalLocked(const std::string& text) {
    flushRefusalsLocked(false);
    if (auto it = refusals_.find(text); it != refusals_.end()) {
        ++it->second.repeats;
        return false;
    }
    if (refusals_.size() >= kMaxTrackedRefusals) {
        if (refusalsOverLimit_++ == 0) overLimitSince_ = clock_.continuousNow();
        return false;
    }
    refusals_.emplace(text, Refusal{clock_.continuousNow(), 0});
    audit(text);
    return true;
}

void FanHelperService::flushRefusalsLocked(bool all) {
    TimePoint now = clock_.continuousNow();
    for (auto it = refusals_.begin(); it != refusals_.end();) {
        if (!all && now - it->second.since < config_.refusalWindow) {
            ++it;
            continue;
        }
        if (it->second.repeats > 0) audit(fmt::format("{} (repeated {} more times)", it->first, it->second.repeats));
        it = refusals_.erase(it);
    }
    if (refusalsOverLimit_ > 0 && (all || now - overLimitSince_ >= config_.refusalWindow)) {
        audit(fmt::format("{} more refusals not written (too many different ones)", refusalsOverLimit_));
        refusalsOverLimit_ = 0;
    }
}

}  // namespace vtl
