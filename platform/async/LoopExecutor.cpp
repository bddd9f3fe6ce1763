/*
 * Runs the main loop on the calling thread. Any thread adds work or timers under the mutex and
 * wakes the loop. run() takes ready work before due timers and runs each outside the lock, so it
 * may post more. With nothing due, it sleeps until woken or the next deadline nears.
 */
#include "platform/async/LoopExecutor.h"

namespace vtl {

LoopExecutor::~LoopExecutor() {
    // Coroutines still waiting here are destroyed, not left behind.
    dropUnrunWork(mutex_, ready_, timers_);
}

void LoopExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
    }
    wake_.notify_one();
}

TimerId LoopExecutor::postAfter(Duration delay, std::function<void()> work) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(clock_.continuousNow(), delay, std::move(work));
    }
    wake_.notify_one();
    return id;
}

void LoopExecutor::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

void LoopExecutor::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        exitCode_ = code;
    }
    wake_.notify_one();
}

int LoopExecutor::run() {
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (!ready_.empty()) {
            auto work = std::move(ready_.front());
            ready_.pop_front();
            // Unlocked while the work runs, so it may post, cancel or quit without deadlocking.
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (auto next = timers_.nextDeadline()) {
            TimePoint now = clock_.continuousNow();
            if (auto due = timers_.takeDue(now)) {
                lock.unlock();
                (*due)();
                lock.lock();
                continue;
            }
            // The continuous clock has no condition-variable clock; wait in bounded slices.
            auto wait = std::min<Duration>(*next - now, std::chrono::seconds(1));
            wake_.wait_for(lock, wait);
        } else {
            wake_.wait(lock);
        }
    }
    // Cleared so run() may be called again after it returns.
    quitting_ = false;
    return exitCode_;
}

}  // namespace vtl
