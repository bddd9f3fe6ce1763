#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/async/Clock.h"

namespace vtl {

class WorkerPool {
  public:
    virtual ~WorkerPool() = default;
    virtual void submit(std::function<void()> work) = 0;
    // Work handed in earlier has not come back in time: a pool that stands in for held jobs
    // looks at them now rather than at the next submit.
    virtual void replaceHeldJobs() {}
};

class ThreadWorkerPool final : public WorkerPool {
  public:
    // Threads added while jobs hold the pool's own: a job busy for `after` (on `clock`) no
    // longer counts as one of the pool's threads, and a spare thread takes its place when work
    // is handed in or replaceHeldJobs() is called while work waits, `most` of them at a time.
    // A read that hangs then holds its own thread only, and the pool never has more than its
    // threads and `most` spares. A spare leaves once no work waits and the pool has its count of
    // threads not held.
    struct Spares {
        const Clock& clock;
        Duration after;
        unsigned most;
    };

    // Without spares the pool keeps exactly `threads` threads: work that must run one item at
    // a time may rely on a pool of one.
    explicit ThreadWorkerPool(unsigned threads = 2, std::optional<Spares> spares = std::nullopt);
    ~ThreadWorkerPool() override;  // finishes queued work, then joins
    void submit(std::function<void()> work) override;
    void replaceHeldJobs() override;
    // Blocks until no work is queued or running. Owners call it before releasing objects that
    // queued work may still touch (at shut-down).
    void waitIdle();
    // Work queued or running now.
    std::size_t outstanding();
    // Threads running now (spares included).
    std::size_t threadCount();
    // Work queued, work running, and the threads (spares included), at one moment.
    struct Load {
        std::size_t queued = 0;
        std::size_t running = 0;
        std::size_t threads = 0;
    };
    Load load();

  private:
    struct Thread {
        std::thread thread;
        std::optional<TimePoint> busySince;  // with spares: when its job began
        bool held = false;                   // a spare stands in for it
        bool ended = false;                  // left the pool, to be joined
    };
    void loop(Thread& self);
    void startThread();
    // With the lock held.
    void addSparesForHeldJobs();
    std::list<Thread> reapEnded();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::list<Thread> threads_;
    const unsigned base_;
    std::optional<Spares> spares_;
    unsigned live_ = 0;     // threads not ended
    unsigned held_ = 0;     // of them, held by a job a spare stands in for
    unsigned waiting_ = 0;  // of them, waiting for work
    unsigned running_ = 0;
    bool stopping_ = false;
};

// Runs work at once on the calling thread: deterministic tests.
class InlineWorkerPool final : public WorkerPool {
  public:
    void submit(std::function<void()> work) override { work(); }
};

}  // namespace vtl
