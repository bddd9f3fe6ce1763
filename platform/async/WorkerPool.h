#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vtl {

class WorkerPool {
  public:
    virtual ~WorkerPool() = default;
    virtual void submit(std::function<void()> work) = 0;
};

class ThreadWorkerPool final : public WorkerPool {
  public:
    explicit ThreadWorkerPool(unsigned threads = 2);
    ~ThreadWorkerPool() override;  // finishes queued work, then joins
    void submit(std::function<void()> work) override;
    // Blocks until no work is queued or running. Owners call it before releasing objects that
    // queued work may still touch (at shut-down).
    void waitIdle();
    // Work queued or running now.
    std::size_t outstanding();

  private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned running_ = 0;
    bool stopping_ = false;
};

// Runs work at once on the calling thread: deterministic tests.
class InlineWorkerPool final : public WorkerPool {
  public:
    void submit(std::function<void()> work) override { work(); }
};

}  // namespace vtl
