#pragma once
#include "platform/Log.h"
#include "platform/async/Clock.h"
#include "platform/async/Executor.h"
#include "platform/async/WorkerPool.h"

namespace vtl {

// The main thread, time, the worker threads and the log: made once at start, handed down.
struct Runtime {
    Executor& main;
    const Clock& clock;
    WorkerPool& workers;
    Log& log;
};

}  // namespace vtl
