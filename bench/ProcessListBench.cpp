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
#include "QtBenchApp.h"
#include "Views/Popover/Processes/ProcessTab.h"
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

#ifdef VTL_BENCH_QT
// What a refresh costs the GUI thread in the list on screen: a new list in which some rows moved
// (as the shares change), one process came and one went, with the keyboard on a row the list
// keeps by its pid. Reported per listed process.
void BM_ProcessListRowsFollowTheirPids(benchmark::State& state) {
    bench::qtApp();
    const int count = int(state.range(0));
    std::vector<ProcessSnapshot> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        list[std::size_t(i)].pid = 1000 + i;
        list[std::size_t(i)].name = "process-" + std::to_string(i);
    }
    ProcessListModel model;
    ProcessListView view(model);
    view.resize(360, 400);
    view.show();
    model.setProcesses(list);
    view.setCurrentIndex(model.index(count / 2));
    QCoreApplication::processEvents();
    int next = 1000 + count;
    for (auto _ : state) {
        // A few rows trade places, the first process ends and a new one comes.
        for (std::size_t i = 0; i + 1 < list.size(); i += 97) std::swap(list[i], list[i + 1]);
        list.erase(list.begin());
        list.push_back(ProcessSnapshot{.pid = next++, .name = "new"});
        model.setProcesses(list);
        QCoreApplication::processEvents();
    }
    state.counters["per_process"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessListRowsFollowTheirPids)->Arg(3000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
