#pragma once
// The runtime the tests run on: virtual time that moves only when the test says, a main
// executor that runs only when the test asks, work done inline on the calling thread, and a
// log kept in memory for the test to read.
#include <memory>
#include <stdexcept>

#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/Task.h"
#include "platform/async/WorkerPool.h"

namespace vtl::testing {

struct TestRuntime {
    ManualClock clock;
    ManualExecutor exec{clock};
    InlineWorkerPool pool;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    Log log{logSink};
    Runtime rt{exec, clock, pool, log};

    // Runs a task to completion on the virtual main thread; throws what the task threw.
    template <class T>
    void finish(const Task<T>& task) {
        exec.runUntilIdle();
        if (!task.isDone()) throw std::runtime_error("task did not finish");
        task.result();
    }
};

}  // namespace vtl::testing
