#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <mutex>
#include <optional>

#include "platform/async/Executor.h"
#include "platform/async/TimerTable.h"

namespace vtl {

// The main executor on the Qt event loop. post() and postAfter() are safe from any thread;
// the work always runs on the thread that owns the executor (the GUI thread).
//
// Deadlines are kept on the continuous clock (which counts through suspend). One single-shot
// QTimer is armed for the earliest deadline; when it fires, every timer whose deadline has
// passed on the continuous clock runs. After a resume the deadlines may already be due while
// Qt's monotonic timer still waits, so recheckDeadlines() is called on wake.
class QtExecutor final : public QObject, public Executor {
    Q_OBJECT
  public:
    explicit QtExecutor(const Clock& clock, QObject* parent = nullptr);
    ~QtExecutor() override;

    void post(std::function<void()> work) override;
    TimerId postAfter(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

    // Runs due timers now and re-arms for the next deadline (after a wake from sleep).
    void recheckDeadlines();
    std::size_t pendingTimers() const;
    // The deadline the Qt timer is armed for, if it is armed.
    std::optional<TimePoint> armedDeadline() const;

  private:
    // Invoked by name from other threads: Qt then carries no closure built on the calling
    // thread, whose hand-over through Qt's own (uninstrumented) queue a race detector would
    // take for a race.
    Q_INVOKABLE void fireDue();
    Q_INVOKABLE void drainPosted();
    Q_INVOKABLE void rearm();  // GUI thread only
    void requestRearm();

    const Clock& clock_;
    QTimer timer_;
    mutable std::mutex mutex_;
    TimerTable timers_;
    std::deque<std::function<void()>> posted_;
    bool drainQueued_ = false;
    TimePoint armedFor_{};  // GUI thread only
};

}  // namespace vtl
