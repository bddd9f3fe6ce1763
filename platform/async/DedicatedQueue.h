#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vtl {

// A serial queue on a thread of its own, for work that may wait on a disk for seconds (a save
// whose fsync meets a network home or a busy disk): held there, it holds no worker of the pool,
// so the ticks keep their pace. The thread starts with the first work and sleeps while idle.
class DedicatedQueue {
  public:
    // `name` names the thread (at most 15 characters show in `top` and the debugger).
    explicit DedicatedQueue(std::string name) : name_(std::move(name)) {}
    // Runs everything already queued, then ends the thread.
    ~DedicatedQueue();
    DedicatedQueue(const DedicatedQueue&) = delete;
    DedicatedQueue& operator=(const DedicatedQueue&) = delete;

    void async(std::function<void()> work);
    // Returns once everything queued before the call has run. Never from the queue's own work.
    void drain();

  private:
    void loop();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vtl
