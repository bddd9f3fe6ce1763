// The cost of one menu-bar strip redraw: deriving tiles and labels from the readings, and
// painting them into an offscreen image of the strip's size.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "QtBenchApp.h"
#include "Views/MenuBarStripView.h"

namespace {

vtl::MenuBarStripView::Inputs busyInputs(int i) {
    vtl::MenuBarStripView::Inputs in;
    auto& p = in.preferences;
    p.showCPU = p.showGPU = p.showThermal = p.showMemory = p.showDiskIO = p.showFan = true;
    in.gpuAvailable = true;
    in.cpuUsage = 0.01 * (i % 100);
    in.gpuUtilization = 0.3;
    in.cpuMaxC = 50.0 + i % 20;
    in.memory = vtl::MenuBarStripView::Inputs::Memory{uint64_t(20 + i % 5) << 30, uint64_t(32) << 30};
    in.hasDiskReading = true;
    in.diskReadPerSecond = 1048576.0 * (i % 50);
    in.fanMaxRPM = 1200 + i % 800;
    return in;
}

// Tiles, labels, width and summary: what every change of a reading recomputes.
void BM_StripInputsToTiles(benchmark::State& state) {
    vtl::bench::qtApp();
    int i = 0;
    for (auto _ : state) {
        const auto in = busyInputs(i++);
        benchmark::DoNotOptimize(vtl::MenuBarStripView::tiles(in));
        benchmark::DoNotOptimize(vtl::MenuBarStripView::contentWidth(in));
        benchmark::DoNotOptimize(vtl::MenuBarStripView::accessibilitySummary(in));
    }
}
BENCHMARK(BM_StripInputsToTiles);

// What the status item's sizer measures after a label changed: the strip's content width.
void BM_StripContentWidth(benchmark::State& state) {
    vtl::bench::qtApp();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(vtl::MenuBarStripView::contentWidth(busyInputs(i++)));
}
BENCHMARK(BM_StripContentWidth);

// One full redraw of the six-tile strip.
void BM_StripRedraw(benchmark::State& state) {
    vtl::bench::qtApp();
    vtl::MenuBarStripView view;
    view.setInputs(busyInputs(0));
    view.resize(view.sizeHint());
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        view.setInputs(busyInputs(++i));
        image.fill(Qt::transparent);
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_StripRedraw);

}  // namespace
