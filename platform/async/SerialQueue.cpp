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

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace vtl
