/*
 * Runs submitted jobs on a set of threads sharing one queue under mutex_. Each thread's loop()
 * takes jobs in order until stopping_ is set and the queue is empty. With Spares, submit() and
 * replaceHeldJobs() mark threads whose job has run too long as held and start replacements.
 * Surplus threads leave by themselves, and reapEnded() hands back those that have left, so they
 * are joined outside the lock.
 */
#include "platform/async/WorkerPool.h"

namespace vtl {

// The lock is held while threads start, so each new loop waits until the constructor is done
// before it touches the counters.
ThreadWorkerPool::ThreadWorkerPool(unsigned threads, std::optional<Spares> spares)
    : base_(threads == 0 ? 1 : threads), spares_(std::move(spares)) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < base_; ++i) startThread();
}

ThreadWorkerPool::~ThreadWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.thread.join();
}

void ThreadWorkerPool::startThread() {
    // threads_ is a std::list, so the Thread that a running loop refers to keeps its address while
    // others are added or spliced out.
    Thread& t = threads_.emplace_back();
    ++live_;
    t.thread = std::thread([this, &t] { loop(t); });
}

std::list<ThreadWorkerPool::Thread> ThreadWorkerPool::reapEnded() {
    std::list<Thread> ended;
    for (auto it = threads_.begin(); it != threads_.end();) {
        auto next = std::next(it);
        if (it->ended) ended.splice(ended.end(), threads_, it);
        it = next;
    }
    return ended;
}

void ThreadWorkerPool::addSparesForHeldJobs() {
    // Spares are added only when more jobs are queued than threads are waiting for work.
    if (!spares_ || queue_.size() <= waiting_) return;
    const TimePoint now = spares_->clock.continuousNow();
    for (auto& t : threads_) {
        if (live_ >= base_ + spares_->most) return;
        // A thread counts as held once its job has run for at least `after`, and it is replaced
        // only once. For example, with base 2, most 1, after 3s, a job busy for 5s and two jobs
        // queued, that thread is held and a third thread starts; the next iteration then stops at
        // live_ 3.
        if (t.ended || t.held || !t.busySince || now - *t.busySince < spares_->after) continue;
        t.held = true;
        ++held_;
        startThread();
    }
}

void ThreadWorkerPool::submit(std::function<void()> work) {
    std::list<Thread> ended;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (spares_) {
            ended = reapEnded();
            addSparesForHeldJobs();
        }
    }
    wake_.notify_one();
    // Threads that left have ended their work; joined outside the lock.
    for (auto& t : ended) t.thread.join();
}

void ThreadWorkerPool::replaceHeldJobs() {
    std::list<Thread> ended;
    {
        std::lock_guard lock(mutex_);
        if (!spares_) return;
        ended = reapEnded();
        addSparesForHeldJobs();
    }
    for (auto& t : ended) t.thread.join();
}

ThreadWorkerPool::Load ThreadWorkerPool::load() {
    std::lock_guard lock(mutex_);
    return Load{queue_.size(), running_, live_};
}

void ThreadWorkerPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t ThreadWorkerPool::outstanding() {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

std::size_t ThreadWorkerPool::threadCount() {
    std::lock_guard lock(mutex_);
    return live_;
}

void ThreadWorkerPool::loop(Thread& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        // waiting_ counts the threads idle here, and addSparesForHeldJobs() reads it.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --waiting_;
        // When stopping, the thread still takes queued work until the queue is empty, so the
        // destructor lets every queued job run before the join.
        if (queue_.empty()) break;  // stopping
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        if (spares_) self.busySince = spares_->clock.continuousNow();
        lock.unlock();
        work();
        work = nullptr;  // captured state goes before the pool counts as idle
        lock.lock();
        --running_;
        self.busySince.reset();
        if (self.held) {
            self.held = false;
            --held_;
        }
        if (queue_.empty() && running_ == 0) idle_.notify_all();
        // One thread too many now that its job is back: it leaves unless work waits for it.
        if (queue_.empty() && live_ - held_ > base_ && !stopping_) break;
    }
    // This runs still under the lock. The Thread is marked ended so that reapEnded(), or the
    // destructor, joins its std::thread later.
    --live_;
    self.ended = true;
}

}  // namespace vtl
