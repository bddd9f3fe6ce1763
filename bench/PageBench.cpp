// The work of an open popover page per tick, offscreen: the page in the popover's frame over the
// simulated machine (whose load moves on every tick), in virtual time, with the frames of its
// animations. Besides the CPU time of a tick it counts what a tick repaints:
//   paints/tick    paint events, one per widget drawn;
//   paintedPx/tick the pixels those events cover (a parent and its child both count);
//   flushedPx/tick the pixels that change on screen, i.e. what the X server is sent;
//   frames/tick    the passes of the event loop that repainted anything;
//   poolThreads    threads that Qt's painting started in the thread pool (0: every fill was
//                  small enough to be drawn on the main thread, as it should be).
// Add a page to the list at the bottom once it exists, to check it the same way.
#include <benchmark/benchmark.h>

#include <QPaintEvent>
#include <QThreadPool>
#include <QWidget>

#include <dirent.h>

#include "BenchRuntime.h"
#include "QtBenchApp.h"
#include "Services/Coordinator/CoordinatorFactory.h"
#include "Services/Localization/Localization.h"
#include "Views/PopoverView.h"
#include "platform/sim/SimulatedSMC.h"

using namespace vtl;

namespace {

// Counts the repaints of one window.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* window) : window_(window) { bench::qtApp().installEventFilter(this); }
    ~PaintCounter() override { bench::qtApp().removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint || !o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        if (w->window() != window_) return false;
        const QRegion r = static_cast<QPaintEvent*>(e)->region();
        ++paints;
        painted += area(r);
        frame_ += r.translated(w->mapTo(window_, QPoint(0, 0)));
        return false;
    }
    // Ends a pass of the event loop.
    void endFrame() {
        if (frame_.isEmpty()) return;
        ++frames;
        flushed += area(frame_);
        frame_ = {};
    }
    void reset() {
        paints = painted = flushed = frames = 0;
        frame_ = {};
    }
    static double area(const QRegion& r) {
        double a = 0;
        for (const QRect& rect : r) a += double(rect.width()) * rect.height();
        return a;
    }
    double paints = 0, painted = 0, flushed = 0, frames = 0;

  private:
    QWidget* window_;
    QRegion frame_;
};

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// While measuring, a pool thread that painting starts stays: the count shows whether any did.
struct PoolWatch {
    PoolWatch() {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
        before = threadCount();
    }
    ~PoolWatch() {
        QThreadPool::globalInstance()->waitForDone();
        limitPaintThreads();
    }
    int started() const { return threadCount() - before; }
    int before = 0;
};

void BM_OpenPageTick(benchmark::State& state) {
    bench::qtApp();
    const auto section = static_cast<PopoverSection>(state.range(0));
    bench::BenchRuntime b;
    auto& exec = b.exec;
    auto platform = makeSimulatedMac(b.rt);
    platform->isTestHost = true;
    Localization localization([] { return std::vector<std::string>{"en"}; });
    auto coordinator = makeMetricsCoordinator(b.rt, *platform, localization);
    auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            if (exec.runUntilIdle() == 0) break;
        }
        QCoreApplication::processEvents();
    };
    // Every page offered, or a page would give way to the overview: the disk and fan pages are
    // off by default, and as a test host the machine's description is a placeholder without the GPU
    // and battery the simulated machine has.
    auto prefs = coordinator->preferences.value();
    prefs.showDiskIO = true;
    // The fans are read only while their page is offered: only for that page.
    if (section == PopoverSection::fan) prefs.showFan = true;
    coordinator->preferences.set(std::move(prefs));
    auto info = coordinator->systemInfo().info.value();
    info.hasGPU = info.hasBattery = true;
    coordinator->systemInfo().info.set(std::move(info));
    settle();

    auto view = std::make_unique<PopoverView>(*coordinator, section, PopoverView::SurfaceKind::popover);
    view->show();
    // One second of the popover: the tick, then every frame of the animations it starts.
    PaintCounter counter(view.get());
    // The firmware moves the first fan every second, so that the fan page has something to redraw.
    auto* smc = dynamic_cast<sim::SimulatedSMCService*>(platform->smc.get());
    int fanStep = 0;
    auto second = [&] {
        if (section == PopoverSection::fan && smc) smc->smc()->setFanAutomaticSpeed(0, 2000 + 40 * (fanStep++ % 10));
        const Duration step = std::chrono::nanoseconds(1'000'000'000 / 60);
        for (int i = 0; i < 60; ++i) {
            exec.advance(step);
            settle();
            counter.endFrame();
        }
    };
    coordinator->setPollingMode(MetricsCoordinator::PollingMode::active);
    settle();
    if (view->selectedSection() != section) {
        state.SkipWithError("the simulated machine does not offer this page");
        view.reset();
        coordinator->cancelRefreshTask();
        settle();
        return;
    }
    // A full minute of history, as after the popover has been open for a while.
    for (int i = 0; i < 65; ++i) second();
    counter.reset();
    PoolWatch paintPool;
    for (auto _ : state) second();
    const double ticks = double(state.iterations());
    state.counters["paints/tick"] = counter.paints / ticks;
    state.counters["paintedPx/tick"] = counter.painted / ticks;
    state.counters["flushedPx/tick"] = counter.flushed / ticks;
    state.counters["frames/tick"] = counter.frames / ticks;
    state.counters["poolThreads"] = paintPool.started();
    state.SetLabel(std::string(popover_section::rawValue(section)));

    view.reset();
    coordinator->cancelRefreshTask();
    settle();
}
BENCHMARK(BM_OpenPageTick)
    ->Arg(int(PopoverSection::overview))
    ->Arg(int(PopoverSection::cpu))
    ->Arg(int(PopoverSection::gpu))
    ->Arg(int(PopoverSection::memory))
    ->Arg(int(PopoverSection::disk))
    ->Arg(int(PopoverSection::network))
    ->Arg(int(PopoverSection::battery))
    ->Arg(int(PopoverSection::fan))
    ->Arg(int(PopoverSection::system))
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
