#pragma once
// Delivers signals to a handler on an executor through a signalfd. The signals must already be
// blocked in every thread (block them in main before the first thread starts).
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/async/Executor.h"

namespace vtl {

class SignalWatcher {
  public:
    SignalWatcher(const sigset_t& signals, Executor& executor, std::function<void(int)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    bool ok() const { return signalFd_ >= 0; }

  private:
    void loop();

    Executor& executor_;
    std::function<void(int)> handler_;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace vtl
