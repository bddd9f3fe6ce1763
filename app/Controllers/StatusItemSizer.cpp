#include "Controllers/StatusItemSizer.h"

#include <cmath>
#include <variant>

#include "Models/Format.h"
#include "Views/MenuBarStripView.h"

namespace vtl {

StatusItemSizer::StatusItemSizer(MetricsCoordinator& coordinator, Executor& main, Host host, const Clock* clock)
    : coordinator_(coordinator), main_(main), clock_(clock), host_(std::move(host)) {}

double StatusItemSizer::itemWidth(double contentWidth) {
    const double w = std::isfinite(contentWidth) ? std::ceil(contentWidth) : 0.0;
    return std::max(w, kMinimumWidth);
}

void StatusItemSizer::recalculateStripSize() {
    if (!host_.hasStrip || !host_.hasStrip()) return;
    const double width = itemWidth(host_.contentWidth());
    if (host_.popoverShown && host_.popoverShown()) {
        deferredStripWidth_ = width;
        return;
    }
    host_.apply(width);
    deferredStripWidth_.reset();
}

void StatusItemSizer::popoverDidClose() {
    // The owed width is computed afresh; the remembered one only marks that a resize is due.
    if (deferredStripWidth_) recalculateStripSize();
}

std::string StatusItemSizer::percentSignal(std::optional<double> fraction) { return format::percent(fraction); }

std::string StatusItemSizer::memorySignal(const std::optional<MemoryStats>& m) {
    if (!m) return format::percent(std::nullopt);
    return format::percent(MenuBarStripView::usedShare({m->usedBytes, m->totalBytes}));
}

std::string StatusItemSizer::diskSignal(const std::optional<DiskIOReading>& d) {
    if (!d || (!d->bytesReadPerSecond && !d->bytesWrittenPerSecond)) return format::percent(std::nullopt);
    return format::compactThroughput(d->bytesReadPerSecond.value_or(0) + d->bytesWrittenPerSecond.value_or(0));
}

std::optional<long long> StatusItemSizer::temperatureSignal(const std::optional<TemperatureReading>& t) {
    if (!t || !t->cpuMaxC || !std::isfinite(*t->cpuMaxC)) return std::nullopt;
    return static_cast<long long>(std::round(std::clamp(*t->cpuMaxC, -1e15, 1e15)));
}

void StatusItemSizer::observeStripSizeSignals() {
    using Signal = std::monostate;
    auto& c = coordinator_;
    // Each stream starts with its current value, so one recalculation follows the installation.
    auto fromPublished = [](const auto& published, auto project) {
        using In = std::decay_t<decltype(published.value())>;
        using Out = std::decay_t<decltype(project(published.value()))>;
        return Publisher<Out>([&published, project](typename Publisher<Out>::Handler h) {
            return published.sink([project, h = std::move(h)](const In& v) { h(project(v)); });
        });
    };
    auto toSignal = [](auto publisher) {
        return Publisher<Signal>([publisher = std::move(publisher)](Publisher<Signal>::Handler h) {
            return publisher.sink([h = std::move(h)](const auto&) { h(Signal{}); });
        });
    };

    // A label the strip does not show (its tile or its live value is off) cannot change the
    // width: its text counts as absent, so that a reading that keeps moving there (the disk's
    // throughput) costs no recalculation and no wake-up at the end of a throttle interval.
    // Turning the label on is a settings change, which recalculates anyway.
    auto whenShown = [&c](bool DisplayPreferences::*tile, bool DisplayPreferences::*live, auto project) {
        return [&c, tile, live, project](const auto& v) {
            const auto& p = c.preferences.value();
            using Text = std::decay_t<decltype(project(v))>;
            return p.menuBarCompact || (p.*tile && p.*live) ? std::optional<Text>(project(v)) : std::nullopt;
        };
    };
    using P = DisplayPreferences;

    std::vector<Publisher<Signal>> streams;
    streams.push_back(toSignal(fromPublished(c.preferences, [](const DisplayPreferences& p) { return p; })));
    streams.push_back(toSignal(removeDuplicates(
        fromPublished(c.cpu().latest, whenShown(&P::showCPU, &P::menuBarLiveCPU, [](const std::optional<CPUStats>& s) {
                          return percentSignal(s ? std::optional(s->totalUsage) : std::nullopt);
                      })))));
    streams.push_back(toSignal(removeDuplicates(
        fromPublished(c.memory().latest, whenShown(&P::showMemory, &P::menuBarLiveMemory, &memorySignal)))));
    streams.push_back(toSignal(removeDuplicates(
        fromPublished(c.gpu().latest, whenShown(&P::showGPU, &P::menuBarLiveGPU, [](const std::optional<GPUStats>& s) {
                          return percentSignal(s ? std::optional(s->deviceUtilization) : std::nullopt);
                      })))));
    streams.push_back(toSignal(removeDuplicates(
        fromPublished(c.temperature().latest, whenShown(&P::showThermal, &P::menuBarLiveTemp, &temperatureSignal)))));
    streams.push_back(toSignal(removeDuplicates(
        fromPublished(c.diskIO().latest, whenShown(&P::showDiskIO, &P::menuBarLiveDisk, &diskSignal)))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(
        c.fan().latest, whenShown(&P::showFan, &P::menuBarLiveFan, [](const FanStats& f) { return f.maxRPM(); })))));

    auto merged = merge(std::move(streams));
    auto throttled = clock_ ? throttleLatest(std::move(merged), main_, *clock_, kThrottle)
                            : throttleLatest(std::move(merged), main_, kThrottle);
    stripSizeCancellable_ = throttled.sink([this](const Signal&) { recalculateStripSize(); });
}

}  // namespace vtl
