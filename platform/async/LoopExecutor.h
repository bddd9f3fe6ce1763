#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/async/Executor.h"
#include "platform/async/TimerTable.h"

namespace vtl {

// A plain main loop on the calling thread (the daemon, and the app before a GUI exists).
// post() and postAfter() are safe from any thread.
class LoopExecutor final : public Executor {
  public:
    explicit LoopExecutor(const Clock& clock) : clock_(clock) {}
    // Destroys the work it never ran (and so the coroutines that work would have resumed).
    ~LoopExecutor() override;

    void post(std::function<void()> work) override;
    TimerId postAfter(Duration delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

    // Runs until quit() is called; returns the code given to quit().
    int run();
    void quit(int code = 0);

  private:
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    TimerTable timers_;
    bool quitting_ = false;
    int exitCode_ = 0;
};

}  // namespace vtl
