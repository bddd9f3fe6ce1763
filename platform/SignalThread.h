#pragma once
#include <signal.h>

#include <functional>
#include <thread>

namespace vtl {

// A thread of its own that takes the signals of `taken` from a signalfd and calls `onSignal`
// with each, on that thread, until it goes. They must already be blocked in every thread (block
// them in `main` before the first thread starts), or the kernel may give them to another.
class SignalThread {
  public:
    SignalThread(const sigset_t& taken, std::function<void(int signalNumber)> onSignal);
    // Returns once a call of `onSignal` under way has returned.
    ~SignalThread();
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;

    // False where no signalfd could be had: nothing hears the signals.
    bool ok() const { return thread_.joinable(); }

  private:
    void run();

    std::function<void(int)> onSignal_;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace vtl
