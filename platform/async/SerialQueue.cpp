#include "platform/async/SerialQueue.h"

namespace vtl {

void SerialQueue::async(std::function<void()> work) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (!running_) running_ = start = true;
    }
    if (start) pool_.submit([this] { drain(); });
}

SerialQueue::~SerialQueue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    // Dropped before the wait, outside the lock: what the work holds goes now, and its
    // destructors may do anything but touch this queue.
    dropped.clear();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
}

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                // Under the lock: the destructor may go on, and free the queue, right after.
                idle_.notify_all();
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace vtl
