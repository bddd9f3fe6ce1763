#pragma once
// Workers that run nothing until the test says: a read still out is one the test has not run
// yet, in virtual time and on the test's own thread.
#include <cstddef>
#include <deque>
#include <functional>

#include "platform/async/WorkerPool.h"

namespace vtl::testing {

class DeferredWorkerPool final : public WorkerPool {
  public:
    void submit(std::function<void()> work) override { queue_.push_back(std::move(work)); }
    // Runs what is queued, and what that queues, in order; the number of items run.
    std::size_t runAll() {
        std::size_t n = 0;
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
            ++n;
        }
        return n;
    }
    std::size_t pending() const { return queue_.size(); }

  private:
    std::deque<std::function<void()>> queue_;
};

}  // namespace vtl::testing
