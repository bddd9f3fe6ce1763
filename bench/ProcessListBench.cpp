#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "BenchRuntime.h"
#include "Services/System/ProcessManager.h"
#include "platform/linux/LinuxProcessInfo.h"
#ifdef VTL_BENCH_QT
#include "platform/qt/QtTextCollator.h"
#endif

using namespace vtl;

namespace {

// Sleeping children of this program: the user's own processes, each with its executable
// readable, as on a busy desktop.
class SleepingChildren {
  public:
    explicit SleepingChildren(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) ::pause();
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~SleepingChildren() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

  private:
    std::vector<pid_t> pids_;
};

// One pass of the process list as a refresh runs it off the main thread: every process read
// and its share computed, then the list sorted by name in the user's locale, as the program
// does. Reported per listed process.
void BM_ProcessListPass(benchmark::State& state) {
    SleepingChildren children(int(state.range(0)));
    bench::BenchRuntime b;
    LinuxProcessInfo info;
    ProcessSamplingEngine engine(b.rt, info);
#ifdef VTL_BENCH_QT
    const QtTextCollator collator;
#else
    const TextCollator& collator = asciiFoldingCollator();
#endif
    std::size_t listed = engine.snapshot().size();
    for (auto _ : state) {
        b.clock.advance(std::chrono::seconds(1));  // every pass computes shares
        auto list = engine.snapshot();
        ProcessManager::sortForDisplay(list, collator);
        listed = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["processes"] = double(listed);
    state.counters["per_process"] =
        benchmark::Counter(double(listed), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessListPass)->Arg(3000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
