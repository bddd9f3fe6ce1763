#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "platform/async/WorkerPool.h"

namespace vtl {

// One owner's writes to files: run in order on a thread of the owner's own, so that a disk that
// takes seconds (an fsync on a network home, a busy or hung disk) holds neither the GUI thread
// nor a worker of the pool, and only that owner's writes wait behind it. The thread starts with
// the first write: an owner that never writes costs none. The destructor makes the writes given
// to it first, so a write asked for just before the program quits is kept, within the quit's bound.
class WriterThread {
  public:
    WriterThread() = default;
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    void submit(std::function<void()> write);
    // Returns once every write given before the call is made.
    void flush();

  private:
    std::mutex mutex_;
    std::unique_ptr<ThreadWorkerPool> thread_;
};

}  // namespace vtl
