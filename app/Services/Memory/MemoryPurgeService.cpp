#include "Services/Memory/MemoryPurgeService.h"

#include <fmt/format.h>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

#include "Services/Memory/MemoryMonitor.h"
#include "platform/Platform.h"
#include "platform/async/Resumption.h"

namespace vtl {
namespace {

using Outcome = Authorization::Outcome;

// The helper's end or the timeout, whichever comes first; the other is dropped. Held by the
// two, not by the run that waits: once both are gone unanswered (the main loop ended), the
// waiting run goes with it instead of staying behind.
struct ToolWait {
    std::optional<Outcome> outcome;
    Resumption waiter;
    TimerId timer = 0;
};

// Not an aggregate: GCC 12 destroys a brace-built aggregate temporary of a co_await twice,
// which would release the shared wait once too often.
struct ToolWaitAwaiter {
    explicit ToolWaitAwaiter(std::shared_ptr<ToolWait> w) : wait(std::move(w)), answered(wait) {}
    std::shared_ptr<ToolWait> wait;
    // Found again by the answer, which holds the wait while it resumes.
    std::weak_ptr<ToolWait> answered;
    bool await_ready() const noexcept { return wait->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept {
        wait->waiter = Resumption(h);
        wait.reset();
    }
    Outcome await_resume() {
        const auto w = wait ? wait : answered.lock();
        return *w->outcome;
    }
};

// A fresh sample's used bytes; the monitor is looked up again after the sample: it may be gone
// by then.
Task<std::uint64_t> measureUsedBytes(SelfAnchor<MemoryMonitor>::Weak weak) {
    if (MemoryMonitor* m = weak.get()) co_await m->refresh();
    MemoryMonitor* m = weak.get();
    if (!m) co_return 0;
    const auto& latest = m->latest.value();
    co_return latest ? latest->usedBytes : 0;
}

}  // namespace

std::string MemoryPurgeService::PurgeError::localizedDescription(const Localization& localization) const {
    std::string text;
    switch (kind) {
        case Kind::authFailed: text = fmt::format("Autorisierung fehlgeschlagen (status {}).", code); break;
        case Kind::purgeFailed: text = fmt::format("purge endete mit Status {}.", code); break;
        case Kind::authCancelledByUser: text = "Speicher-Freigabe abgebrochen."; break;
        case Kind::purgeBinaryNotFound: text = fmt::format("{} nicht gefunden.", toolPath); break;
    }
    if (hint) text.append(" ").append(localization.string(*hint));
    return text;
}

std::string MemoryPurgeService::PurgeError::localizedDescription() const {
    return localizedDescription(Localization::shared());
}

MemoryPurgeService::MemoryPurgeService(Runtime& rt, Platform& platform, MemoryMonitor& memory)
    : MemoryPurgeService(rt, *platform.authorization, *platform.defaults) {
    measure_ = [weak = memory.weak()] { return measureUsedBytes(weak); };
}

MemoryPurgeService::MemoryPurgeService(Runtime& rt, Authorization& authorization, UserDefaults& defaults)
    : rt_(rt), authorization_(authorization), log_(rt.log.category("MemoryPurge")) {
    // A reusable administrator grant, once kept in the clear, must not outlive this version.
    if (defaults.value(kLegacyGrantKey)) {
        defaults.remove(kLegacyGrantKey);
        log_.notice("Deleted a stored memory-purge authorization; none is kept");
    }
}

MemoryPurgeService::~MemoryPurgeService() { *alive_ = false; }

Task<void> MemoryPurgeService::runPurge() {
    if (!measure_) co_return;
    // The run keeps its own copy: it may outlive the service.
    co_await runPurge(measure_);
}

Task<void> MemoryPurgeService::runPurge(CurrentUsedBytes currentUsedBytes) {
    if (isRunning.value()) co_return;
    isRunning.set(true);
    lastError.set(std::nullopt);
    try {
        const std::uint64_t before = co_await currentUsedBytes();
        const TimePoint start = rt_.clock.continuousNow();
        co_await executePrivilegedPurge();
        co_await sleepFor(rt_.main, kSettlePause);
        const std::uint64_t after = co_await currentUsedBytes();
        lastResult.set(PurgeResult{before, after, toSeconds(rt_.clock.continuousNow() - start)});
        log_.info("purge ok: before={}, after={}, freed={}", before, after,
                  static_cast<std::int64_t>(before) - static_cast<std::int64_t>(after));
    } catch (const PurgeError& e) {
        lastError.set(e);
        log_.error("purge failed: {}", e.localizedDescription());
    } catch (const std::exception& e) {
        lastError.set(PurgeError::purgeFailed(-1));
        log_.error("purge failed (unknown): {}", e.what());
    }
    isRunning.set(false);
}

Task<void> MemoryPurgeService::executePrivilegedPurge() {
    // Whether the helper and pkexec are installed is looked at by the run, off this thread.
    const Outcome outcome = co_await execute();
    switch (outcome.kind) {
        case Outcome::Kind::exited:
            if (outcome.status == 0) co_return;
            // pkexec's own statuses; a refusal is final, the next run asks again.
            if (outcome.status == Authorization::kDismissedStatus) throw PurgeError::authCancelledByUser();
            if (outcome.status == Authorization::kRefusedStatus) throw PurgeError::authFailed(outcome.status);
            throw PurgeError::purgeFailed(outcome.status);
        case Outcome::Kind::notFound: {
            const std::string tool = authorization_.toolPath();
            if (outcome.missing.empty() || outcome.missing == tool) throw PurgeError::purgeBinaryNotFound(tool);
            throw PurgeError::launcherNotFound(outcome.missing);
        }
        case Outcome::Kind::noAgent: throw PurgeError::noAuthenticationAgent();
        case Outcome::Kind::signalled:
            throw std::runtime_error(fmt::format("the helper was ended by signal {}", outcome.status));
        case Outcome::Kind::failed: throw std::runtime_error(outcome.detail);
    }
}

Task<Authorization::Outcome> MemoryPurgeService::execute() {
    auto wait = std::make_shared<ToolWait>();
    {
        // In a scope of its own: the run keeps no hold on the wait while it waits.
        auto settle = [wait, alive = alive_](Outcome outcome) {
            if (wait->outcome) return;
            wait->outcome = std::move(outcome);
            // With the service gone, the run is dropped rather than resumed.
            Resumption waiter = std::exchange(wait->waiter, {});
            if (*alive) waiter.resume();
        };
        Authorization& authorization = authorization_;
        wait->timer = rt_.main.postAfter(kHelperTimeout, [settle, &authorization, alive = alive_] {
            // The page is about to say the purge failed: a password typed later must not run it.
            if (*alive) authorization.endRuns();
            settle(Outcome{Outcome::Kind::failed, 0,
                           fmt::format("no answer from the helper within {} s; the request was ended",
                                       std::chrono::duration_cast<std::chrono::seconds>(kHelperTimeout).count())});
        });
        Executor& main = rt_.main;
        authorization_.runTool([settle, wait, &main](Outcome outcome) {
            main.cancel(wait->timer);
            settle(std::move(outcome));
        });
    }
    co_return co_await ToolWaitAwaiter(std::move(wait));
}

}  // namespace vtl
