#include "Controllers/StatusItemSizer.h"

#include <cmath>
#include <string_view>
#include <variant>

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

    // Each stream is the label the strip shows for its tile, by the strip's own rule: a label
    // it does not show (its tile or its live value is off, or the compact strip shows another)
    // counts as absent, so that a reading that keeps moving there (the disk's throughput) costs
    // no recalculation and no wake-up at the end of a throttle interval. Turning the label on
    // is a settings change, which recalculates anyway.
    auto label = [&c](std::string_view id) {
        return [&c, id](const auto&) { return MenuBarStripView::shownLabel(id, MenuBarStripView::inputsFrom(c)); };
    };

    std::vector<Publisher<Signal>> streams;
    streams.push_back(toSignal(fromPublished(c.preferences, [](const DisplayPreferences& p) { return p; })));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.cpu().latest, label("cpu")))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.memory().latest, label("memory")))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.gpu().latest, label("gpu")))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.temperature().latest, label("thermal")))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.diskIO().latest, label("disk")))));
    streams.push_back(toSignal(removeDuplicates(fromPublished(c.fan().latest, label("fan")))));

    auto merged = merge(std::move(streams));
    auto throttled = clock_ ? throttleLatest(std::move(merged), main_, *clock_, kThrottle)
                            : throttleLatest(std::move(merged), main_, kThrottle);
    stripSizeCancellable_ = throttled.sink([this](const Signal&) { recalculateStripSize(); });
}

}  // namespace vtl
