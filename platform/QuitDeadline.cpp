/*
 * Enforces a time bound on the program's teardown. begin() arms a timer for `within`. If the timer
 * fires before finished(), reachBound logs the step the teardown was at and gives up, then ends
 * the process. Two locks guard the state: `ending_` serialises give-ups against finished(), and
 * `mutex_` protects the step, jobs and timer. Whenever both are held, `ending_` is always taken
 * first.
 */
#include "platform/QuitDeadline.h"

#include <unistd.h>

#include <csignal>

#include "platform/WritesInFlight.h"
#include "platform/async/LoopExecutor.h"
#include "platform/linux/ThreadWait.h"

namespace vtl {

// The `end_` lambda calls _exit, which skips atexit handlers and static destructors, so a hung
// teardown cannot stall the end again.
QuitDeadline::QuitDeadline(Log& log, const Clock& clock, Duration within)
    : log_(log.category("app")),
      within_(within),
      end_([](int status) { ::_exit(status); }),
      clock_(&clock),
      jobs_(sysfs::threadsWaitingOnFiles) {}

// No clock is set here, so begin() never starts its own thread and relies on `timers` alone.
QuitDeadline::QuitDeadline(Log& log, Executor& timers, End end, Duration within)
    : log_(log.category("app")), within_(within), end_(std::move(end)), timers_(&timers) {}

// Quits the program's own timer loop and joins its thread in case finished() was never reached.
QuitDeadline::~QuitDeadline() {
    if (ownLoop_) ownLoop_->quit();
    if (ownThread_.joinable()) ownThread_.join();
}

void QuitDeadline::watchJobs(std::function<std::vector<std::string>()> jobs) {
    const std::lock_guard lock(mutex_);
    jobs_ = std::move(jobs);
}

void QuitDeadline::begin() {
    const std::lock_guard lock(mutex_);
    // Only the first call arms the bound; later calls, such as a second signal, leave the original
    // deadline in place.
    if (begun_) return;
    begun_ = true;
    if (!timers_) {
        ownLoop_ = std::make_unique<LoopExecutor>(*clock_);
        timers_ = ownLoop_.get();
        ownThread_ = std::thread([loop = ownLoop_.get()] {
            // The termination signals are the handler's to take on the other threads.
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            loop->run();
        });
    }
    // The timer id is kept under `mutex_` so that finished() can cancel it.
    timer_ = timers_->postAfter(within_, [this] { reachBound(); });
}

void QuitDeadline::step(std::string what) {
    const std::lock_guard lock(mutex_);
    step_ = std::move(what);
}

void QuitDeadline::signalled(int signalNumber) {
    log_.notice("Received signal {} while quitting; quitting ends within {:g} s", signalNumber, toSeconds(within_));
}

void QuitDeadline::reachBound() {
    // Taken first: a teardown that ends meanwhile either finds the program ending or is seen
    // to have ended.
    const std::lock_guard ending(ending_);
    std::string step;
    {
        const std::lock_guard lock(mutex_);
        // A teardown that finished just before this lock leaves nothing to give up.
        if (done_) return;
        timer_.reset();
        step = step_;
    }
    // With `within` at 5 s and the step "handing the fans back", this logs "Quitting did not
    // finish within 5 s (it was handing the fans back)".
    const int status = giveUpLocked(fmt::format("Quitting did not finish within {:g} s{}", toSeconds(within_),
                                                step.empty() ? std::string() : " (it was " + step + ")"));
    end_(status);
}

int QuitDeadline::giveUp(const std::string& why) {
    const std::lock_guard ending(ending_);
    return giveUpLocked(why);
}

int QuitDeadline::giveUpLocked(const std::string& why) {
    // A second give-up, from the bound or a signal, returns the first status without logging or
    // removing again.
    if (endedWith_) return *endedWith_;
    std::function<std::vector<std::string>()> jobs;
    {
        const std::lock_guard lock(mutex_);
        // The jobs callback is copied under `mutex_` and then called after the lock is released,
        // so a slow callback does not block step() or finished().
        jobs = jobs_;
    }
    log_.error("{}; ending without waiting any longer", why);
    const auto writes = WriteInFlight::now();
    std::vector<std::filesystem::path> temporaries;
    for (const auto& w : writes) {
        // A write without a temporary file has nothing to remove and is only named.
        if (w.temporary.empty()) {
            log_.error("Not saved: {} (its write was still {})", w.file.string(), w.stage);
            continue;
        }
        log_.error("Not saved: {} (its write was still {}); the file keeps what it held before", w.file.string(),
                   w.stage);
        temporaries.push_back(w.temporary);
    }
    if (jobs)
        for (const auto& job : jobs()) log_.error("Not finished: {}", job);
    // Temporaries that cannot be removed within 500 ms are handed to a separate removal that
    // outlives the program, for up to 30 s.
    const auto left = WriteInFlight::removeTemporaries(temporaries, kRemoveWithin);
    for (const auto& file : left)
        log_.error("Could not remove {} in time (its disk does not answer); it is removed as soon as the disk lets "
                   "it",
                   file.string());
    WriteInFlight::removeAfterTheEnd(left, kRemoveAfterTheEndWithin);
    // Any unfinished write, with or without a temporary, makes the status kLostWrite (1);
    // otherwise it is 0.
    endedWith_ = writes.empty() ? 0 : kLostWrite;
    return *endedWith_;
}

int QuitDeadline::finished(int status) {
    {
        // Setting `done_` first makes a bound that fires after this point return at once.
        const std::lock_guard lock(mutex_);
        done_ = true;
        if (timer_) timers_->cancel(*timer_);
        timer_.reset();
    }
    {
        // A bound reached meanwhile ends the program from its own thread.
        const std::lock_guard ending(ending_);
        if (endedWith_) return *endedWith_;
    }
    // The loop is stopped only after a give-up on that thread has been ruled out, so joining
    // cannot wait on the thread that is ending the program.
    if (ownLoop_) ownLoop_->quit();
    if (ownThread_.joinable()) ownThread_.join();
    return status;
}

}  // namespace vtl
