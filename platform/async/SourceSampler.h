#pragma once
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/Resumption.h"
#include "platform/async/WorkerPool.h"
#include "platform/observe/Published.h"

namespace vtl {

// The reads of one source, off the main thread: each read runs on the worker pool and its
// result comes back on the main executor, one read at a time. A read asked for while the
// previous one is still out is skipped, so a file that blocks (a battery behind a slow
// embedded controller, a sensor behind a hung bus) holds one worker and never the main
// thread, and never two reads of one source are in flight.
//
// Main thread only, except the read function, which runs on a worker and is the only code
// that touches the source's own state. The owner outlives its reads.
class SourceSampler {
  public:
    // How long a read may stay out before the source's last reading is old, until the owner
    // sets a limit from its pace (the coordinator: a few of its refresh intervals).
    static constexpr Duration kDefaultStaleAfter = std::chrono::seconds(3);

    SourceSampler(WorkerPool& workers, Executor& main, const Clock& clock)
        : workers_(workers), main_(main), clock_(clock) {}
    // A read still out when the owner goes ends without resuming its reader.
    ~SourceSampler() { *alive_ = false; }
    SourceSampler(const SourceSampler&) = delete;
    SourceSampler& operator=(const SourceSampler&) = delete;

    // True from the moment a refresh finds the previous read out for staleAfter() or longer
    // until that read returns: the source's last reading is old, and its owner shows it as
    // unknown.
    Published<bool> isStale{false};

    bool inFlight() const { return inFlight_; }
    Duration staleAfter() const { return staleAfter_; }
    void setStaleAfter(Duration limit) { staleAfter_ = limit; }

    // For a caller that runs the read itself, in a worker job shared with other reads: true
    // and the read counts as out until finish(), or false (the staleness checked as by a
    // skipped read()) when one is out already. Main thread.
    bool tryBegin() {
        if (inFlight_) {
            markIfOverdue();
            return false;
        }
        inFlight_ = true;
        startedAt_ = clock_.continuousNow();
        return true;
    }
    // The read begun with tryBegin() is back.
    void finish() {
        inFlight_ = false;
        isStale.set(false);
    }

    // `co_await sampler.read(f)`: f's result, or nothing at once when a read is already out.
    // An exception of f comes back to the awaiting coroutine.
    template <class F>
    auto read(F f) {
        using R = std::invoke_result_t<F&>;
        static_assert(!std::is_void_v<R>, "a read gives a value");
        return ReadAwaiter<F, R>(*this, std::move(f));
    }

  private:
    template <class F, class R>
    struct ReadAwaiter {
        ReadAwaiter(SourceSampler& s, F f) : sampler(s), fn(std::move(f)) {}
        SourceSampler& sampler;
        F fn;
        std::optional<R> result;
        std::exception_ptr error;
        bool skipped = false;

        bool await_ready() {
            skipped = !sampler.tryBegin();
            return skipped;
        }
        void await_suspend(std::coroutine_handle<> h) {
            sampler.workers_.submit(
                [this, next = Resumption(h), &main = sampler.main_, alive = sampler.alive_]() mutable {
                    try {
                        result.emplace(fn());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    // Not resumed once the owner is gone: dropped, the reader is destroyed.
                    main.post([next = std::move(next), alive]() mutable {
                        if (*alive) next.resume();
                    });
                });
        }
        std::optional<R> await_resume() {
            if (skipped) return std::nullopt;
            sampler.finish();
            if (error) std::rethrow_exception(error);
            return std::move(result);
        }
    };

    void markIfOverdue() {
        if (clock_.continuousNow() - startedAt_ >= staleAfter_) isStale.set(true);
    }

    WorkerPool& workers_;
    Executor& main_;
    const Clock& clock_;
    bool inFlight_ = false;
    TimePoint startedAt_{};
    Duration staleAfter_ = kDefaultStaleAfter;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vtl
