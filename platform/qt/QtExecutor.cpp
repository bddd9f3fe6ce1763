#include "platform/qt/QtExecutor.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <limits>
#include <optional>

namespace vtl {

QtExecutor::QtExecutor(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QtExecutor::fireDue);
}

QtExecutor::~QtExecutor() {
    // Coroutines still waiting here are destroyed, not left behind.
    dropUnrunWork(mutex_, posted_, timers_);
}

void QtExecutor::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        wake = !drainQueued_;
        drainQueued_ = true;
    }
    // A tick's results come back from the workers one after another: one queued drain (one
    // wake-up of the loop) takes all that arrived before it runs.
    if (wake) QMetaObject::invokeMethod(this, "drainPosted", Qt::QueuedConnection);
}

void QtExecutor::drainPosted() {
    // Only the work posted before this turn runs now; work it posts waits for the next turn,
    // so a chain of posts cannot starve the event loop.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(posted_);
        drainQueued_ = false;
    }
    for (auto& work : batch) work();
}

TimerId QtExecutor::postAfter(Duration delay, std::function<void()> work) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = timers_.add(clock_.continuousNow(), delay, std::move(work));
    }
    requestRearm();
    return id;
}

void QtExecutor::cancel(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        timers_.cancel(id);
    }
    // A tick cancels its bounded wait on every turn: left armed, that deadline would wake the
    // loop once more for nothing.
    requestRearm();
}

std::optional<TimePoint> QtExecutor::armedDeadline() const {
    if (!timer_.isActive()) return std::nullopt;
    return armedFor_;
}

std::size_t QtExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void QtExecutor::recheckDeadlines() {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "fireDue", Qt::QueuedConnection);
        return;
    }
    fireDue();
}

void QtExecutor::requestRearm() {
    if (QThread::currentThread() == thread()) {
        rearm();
    } else {
        QMetaObject::invokeMethod(this, "rearm", Qt::QueuedConnection);
    }
}

void QtExecutor::fireDue() {
    // Only the timers due at entry run here; ones added by the work wait for the next turn
    // of the loop, so a zero-delay chain cannot starve the event loop.
    const TimePoint now = clock_.continuousNow();
    for (;;) {
        std::optional<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work = timers_.takeDue(now);
        }
        if (!work) break;
        (*work)();
    }
    rearm();
}

void QtExecutor::rearm() {
    std::optional<TimePoint> next;
    {
        std::lock_guard lock(mutex_);
        next = timers_.nextDeadline();
    }
    if (!next) {
        timer_.stop();
        return;
    }
    if (timer_.isActive() && armedFor_ == *next) return;
    const Duration remaining = *next - clock_.continuousNow();
    // Round up so the timer never fires just before the deadline and spins.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(remaining, Duration(0))).count();
    ms = std::min<long long>(ms, std::numeric_limits<int>::max());
    armedFor_ = *next;
    timer_.start(static_cast<int>(ms));
}

}  // namespace vtl
