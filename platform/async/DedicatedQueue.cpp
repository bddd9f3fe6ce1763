/*
 * Runs queued work one item at a time on one thread, started by the first async call. A mutex
 * guards the queue and both flags. wake_ signals new work or stopping, and idle_ tells drain()
 * that the queue is empty and nothing runs.
 */
#include "platform/async/DedicatedQueue.h"

#include <pthread.h>

namespace vtl {

DedicatedQueue::~DedicatedQueue() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the loop cannot miss it between its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DedicatedQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (!thread_.joinable()) {
            // Started under the lock, so two racing first calls start only one thread.
            thread_ = std::thread([this] { loop(); });
            ::pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
        }
    }
    wake_.notify_one();
}

void DedicatedQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void DedicatedQueue::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping returns only once the queue is empty, so queued work still runs.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
        }
        work();
        // Released before running_ clears, so what the work captured is gone by the time drain()
        // returns.
        work = nullptr;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }
}

}  // namespace vtl
