#pragma once
// The runtime the benchmarks run on: virtual time, a main executor that runs when the
// benchmark asks, engines inline on the measuring thread (so the process CPU time holds every
// read they cause), and a log that keeps nothing, so that the work and not the log is measured.
#include <memory>

#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/async/ManualExecutor.h"
#include "platform/async/WorkerPool.h"

namespace vtl::bench {

class NullLogSink final : public LogSink {
  public:
    void write(const LogRecord&) override {}
};

struct BenchRuntime {
    ManualClock clock;
    ManualExecutor exec{clock};
    InlineWorkerPool pool;
    Log log{std::make_shared<NullLogSink>()};
    Runtime rt{exec, clock, pool, log};
};

}  // namespace vtl::bench
