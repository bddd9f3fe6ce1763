/*
 * Runs writes in submission order on a single-thread pool that is created on the first submit().
 */
#include "platform/async/WriterThread.h"

namespace vtl {

void WriterThread::submit(std::function<void()> write) {
    ThreadWorkerPool* thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_) thread_ = std::make_unique<ThreadWorkerPool>(1);
        thread = thread_.get();
    }
    thread->submit(std::move(write));
}

void WriterThread::flush() {
    ThreadWorkerPool* thread;
    {
        std::lock_guard lock(mutex_);
        thread = thread_.get();
    }
    // If nothing was ever submitted, there is no pool, and flush returns at once.
    if (thread) thread->waitIdle();
}

}  // namespace vtl
