#include "platform/async/LoopExecutor.h"

namespace vtl {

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
        id = nextId_++;
        TimePoint at = clock_.continuousNow() + (delay.count() > 0 ? delay : Duration(0));
        timers_.emplace(std::make_pair(at, id), std::move(work));
        deadlines_.emplace(id, at);
    }
    wake_.notify_one();
    return id;
}

void LoopExecutor::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    timers_.erase({it->second, id});
    deadlines_.erase(it);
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
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (!timers_.empty()) {
            TimePoint now = clock_.continuousNow();
            auto it = timers_.begin();
            if (it->first.first <= now) {
                auto work = std::move(it->second);
                deadlines_.erase(it->first.second);
                timers_.erase(it);
                lock.unlock();
                work();
                lock.lock();
                continue;
            }
            // The continuous clock has no condition-variable clock; wait in bounded slices.
            auto wait = std::min<Duration>(it->first.first - now, std::chrono::seconds(1));
            wake_.wait_for(lock, wait);
        } else {
            wake_.wait(lock);
        }
    }
    quitting_ = false;
    return exitCode_;
}

}  // namespace vtl
