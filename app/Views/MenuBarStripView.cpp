#include "Views/MenuBarStripView.h"

#include <fmt/format.h>
#include <QAccessible>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/SymbolImage.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

const std::string kDash = format::kDash;
using format::truncated;

// Text widths in the strip's font. Shaping a label is the dearest part of sizing the strip,
// and the same few dozen labels come back tick after tick. GUI thread only; kept for the
// life of the process (never destroyed after the application object).
class StripTextWidths {
  public:
    static StripTextWidths& shared() {
        static auto* widths = new StripTextWidths;
        return *widths;
    }
    qreal of(std::string_view text) {
        auto it = cache_.find(text);
        if (it != cache_.end()) return it->second;
        if (cache_.size() >= kMaxEntries) cache_.clear();
        const qreal w = metrics_.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
        cache_.emplace(std::string(text), w);
        return w;
    }

  private:
    static constexpr std::size_t kMaxEntries = 512;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    StripTextWidths() : metrics_(MenuBarStripView::stripFont()) {}
    QFontMetricsF metrics_;
    std::unordered_map<std::string, qreal, Hash, std::equal_to<>> cache_;
};

// The room a live label takes: its placeholder's width at least, so that a reading that
// moves does not move the tiles after it.
qreal stripLabelWidth(const MenuBarStripView::Tile& t) {
    auto& widths = StripTextWidths::shared();
    return std::max(widths.of(MenuBarStripView::placeholder(t.kind)), widths.of(*t.label));
}

// tileWidth() in the strip's own font, with the widths remembered.
qreal stripTileWidth(const MenuBarStripView::Tile& t) {
    qreal w = SymbolImage::isKnown(t.symbol) ? MenuBarStripView::kSymbolSize : 0;
    if (t.label) w += MenuBarStripView::kTileSpacing + stripLabelWidth(t);
    return w;
}

// The width of the strip's content for these tiles.
qreal widthOf(const std::vector<MenuBarStripView::Tile>& ts, bool compact) {
    using S = MenuBarStripView;
    const qreal spacing = compact ? S::kCompactSpacing : S::kLiveSpacing;
    qreal w = 2 * S::kPadding;
    for (std::size_t i = 0; i < ts.size(); ++i) w += stripTileWidth(ts[i]) + (i ? spacing : 0);
    return w;
}

// Where a tile's symbol and label sit; a part the tile does not draw is an empty rectangle.
struct TileSlot {
    QRectF symbol;
    QRectF label;
    bool operator==(const TileSlot&) const = default;
};

std::vector<TileSlot> placeTiles(const std::vector<MenuBarStripView::Tile>& ts, bool compact, qreal height) {
    using S = MenuBarStripView;
    const qreal spacing = compact ? S::kCompactSpacing : S::kLiveSpacing;
    const qreal midY = height / 2.0;
    std::vector<TileSlot> out;
    out.reserve(ts.size());
    qreal x = S::kPadding;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i) x += spacing;
        TileSlot slot;
        if (SymbolImage::isKnown(ts[i].symbol)) {
            slot.symbol = QRectF(x, midY - S::kSymbolSize / 2, S::kSymbolSize, S::kSymbolSize);
            x += S::kSymbolSize;
        }
        if (ts[i].label) {
            x += S::kTileSpacing;
            slot.label = QRectF(x, 0, stripLabelWidth(ts[i]), height);
            x += slot.label.width();
        }
        out.push_back(slot);
    }
    return out;
}

// Antialiased edges and glyph overhangs reach this far past a part's rectangle; every gap
// between parts is wider, so a label's slot grown by it touches no other tile's ink.
constexpr qreal kInkBleed = 2;

QRectF inked(const QRectF& r) { return r.adjusted(-kInkBleed, 0, kInkBleed, 0); }

// The pixels to repaint when only live labels changed text and every tile kept its place;
// nothing when a tile came, went, moved or changed its symbol.
QRegion changedLabels(const std::vector<MenuBarStripView::Tile>& before,
                      const std::vector<MenuBarStripView::Tile>& after, bool compact, qreal height) {
    if (before.size() != after.size()) return {};
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto& a = before[i];
        const auto& b = after[i];
        if (a.id != b.id || a.symbol != b.symbol || a.kind != b.kind || a.label.has_value() != b.label.has_value())
            return {};
    }
    const auto was = placeTiles(before, compact, height);
    const auto now = placeTiles(after, compact, height);
    if (was != now) return {};
    QRegion dirty;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (before[i].label != after[i].label) dirty += inked(now[i].label).toAlignedRect();
    return dirty;
}

}  // namespace

MenuBarStripView::MenuBarStripView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(stripFont());
    drawnTiles_ = tiles(inputs_);
    drawnCompact_ = inputs_.preferences.menuBarCompact;
    summary_ = accessibilitySummary(inputs_);
    setAccessibleName(QString::fromStdString(summary_));
}

MenuBarStripView::MenuBarStripView(MetricsCoordinator& coordinator, QWidget* parent) : MenuBarStripView(parent) {
    observe(coordinator);
}

MenuBarStripView::~MenuBarStripView() = default;

void MenuBarStripView::setInputs(Inputs inputs) {
    if (inputs == inputs_) return;
    inputs_ = std::move(inputs);
    if (std::string summary = accessibilitySummary(inputs_); summary != summary_) {
        summary_ = std::move(summary);
        setAccessibleName(QString::fromStdString(summary_));
    }
    // Readings move on every tick while the labels mostly stay: what is drawn depends only on
    // the tiles and the spacing, so only a change of those relayouts and repaints.
    auto drawn = tiles(inputs_);
    const bool compact = inputs_.preferences.menuBarCompact;
    if (drawn == drawnTiles_ && compact == drawnCompact_) return;
    // Most ticks change one label in place: only its slot is painted and sent to the screen,
    // not the symbols and labels around it.
    const QRegion labels = compact == drawnCompact_ ? changedLabels(drawnTiles_, drawn, compact, height()) : QRegion();
    drawnTiles_ = std::move(drawn);
    drawnCompact_ = compact;
    if (!labels.isEmpty()) {
        update(labels);
    } else {
        updateGeometry();
        update();
    }
}

std::string_view MenuBarStripView::placeholder(TileKind kind) {
    switch (kind) {
        case TileKind::cpu:
        case TileKind::gpu:
        case TileKind::memory: return "100%";
        case TileKind::thermal: return "Critical";
        case TileKind::disk: return "100M";
        case TileKind::fan: return "5000";
    }
    return "";
}

std::string MenuBarStripView::levelName(ThermalStats::Level level) {
    std::string name(rawValue(level));
    if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

double MenuBarStripView::usedShare(const Inputs::Memory& m) {
    if (m.totalBytes == 0) return 0;
    const double share = static_cast<double>(m.usedBytes) / static_cast<double>(m.totalBytes);
    return std::clamp(share, 0.0, 1.0);
}

std::optional<MenuBarStripView::Tile> MenuBarStripView::tile(std::string_view id, const Inputs& in) {
    const auto& p = in.preferences;
    auto make = [](std::string_view tileId, const std::string& symbol, TileKind kind, bool live,
                   auto labelFn) -> std::optional<Tile> {
        Tile t{std::string(tileId), symbol, kind, std::nullopt};
        if (live) t.label = labelFn();
        return t;
    };
    if (id == "cpu") {
        if (!p.showCPU) return std::nullopt;
        return make(id, p.iconCPU, TileKind::cpu, p.menuBarLiveCPU, [&] { return format::percent(in.cpuUsage); });
    }
    if (id == "gpu") {
        if (!p.showGPU || !in.gpuAvailable) return std::nullopt;
        return make(id, p.iconGPU, TileKind::gpu, p.menuBarLiveGPU, [&] { return format::percent(in.gpuUtilization); });
    }
    if (id == "thermal") {
        if (!p.showThermal) return std::nullopt;
        return make(id, p.iconThermal, TileKind::thermal, p.menuBarLiveTemp,
                    [&] { return format::compactTemperature(in.cpuMaxC, levelName(in.thermalLevel)); });
    }
    if (id == "memory") {
        if (!p.showMemory) return std::nullopt;
        return make(id, p.iconMemory, TileKind::memory, p.menuBarLiveMemory,
                    [&] { return in.memory ? format::percent(usedShare(*in.memory)) : kDash; });
    }
    if (id == "disk") {
        if (!p.showDiskIO) return std::nullopt;
        return make(id, p.iconDisk, TileKind::disk, p.menuBarLiveDisk, [&] {
            // Both rates come from one read: either unknown is the reading unknown.
            if (!in.hasDiskReading || !in.diskReadPerSecond || !in.diskWritePerSecond) return kDash;
            return format::compactThroughput(*in.diskReadPerSecond + *in.diskWritePerSecond);
        });
    }
    if (id == "fan") {
        if (!p.showFan) return std::nullopt;
        return make(id, p.iconFan, TileKind::fan, p.menuBarLiveFan,
                    [&] { return in.fanMaxRPM ? fmt::format("{}", *in.fanMaxRPM) : kDash; });
    }
    return std::nullopt;  // "ane" and every other id draw nothing
}

std::optional<std::string> MenuBarStripView::shownLabel(std::string_view id, const Inputs& in) {
    const auto& order = in.preferences.menuBarOrder;
    if (in.preferences.menuBarCompact) {
        if (id != (in.criticalMetric.empty() ? std::string_view("cpu") : std::string_view(in.criticalMetric)))
            return std::nullopt;
    } else if (std::find(order.begin(), order.end(), id) == order.end()) {
        return std::nullopt;
    }
    auto t = tile(id, in);
    return t ? t->label : std::nullopt;
}

std::vector<MenuBarStripView::Tile> MenuBarStripView::tiles(const Inputs& in) {
    std::vector<Tile> out;
    if (in.preferences.menuBarCompact) {
        const std::string_view id = in.criticalMetric.empty() ? std::string_view("cpu") : in.criticalMetric;
        if (auto t = tile(id, in)) out.push_back(std::move(*t));
        return out;
    }
    for (const auto& id : in.preferences.menuBarOrder)
        if (auto t = tile(id, in)) out.push_back(std::move(*t));
    return out;
}

std::string MenuBarStripView::accessibilitySummary(const Inputs& in) {
    std::vector<std::string> parts;
    if (in.preferences.menuBarCompact) parts.push_back("Compact mode active, showing " + in.criticalMetric);
    if (in.cpuUsage) parts.push_back(fmt::format("CPU {} percent", truncated(*in.cpuUsage * 100)));
    if (in.preferences.showGPU && in.gpuUtilization)
        parts.push_back(fmt::format("GPU {} percent", truncated(*in.gpuUtilization * 100)));
    if (in.cpuMaxC && std::isfinite(*in.cpuMaxC))
        parts.push_back(fmt::format("CPU temperature {} Celsius", format::rounded(*in.cpuMaxC)));
    else
        parts.push_back("Thermal " + levelName(in.thermalLevel));
    if (in.memory) parts.push_back(fmt::format("Memory {} percent", truncated(usedShare(*in.memory) * 100)));
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

MenuBarStripView::Inputs MenuBarStripView::inputsFrom(const MetricsCoordinator& c) {
    Inputs in;
    in.preferences = c.preferences.value();
    in.criticalMetric = c.criticalMetric().value();
    if (const auto& cpu = c.cpu().latest.value()) in.cpuUsage = cpu->totalUsage;
    in.gpuAvailable = c.gpu().isAvailable.value();
    if (const auto& gpu = c.gpu().latest.value()) in.gpuUtilization = gpu->deviceUtilization;
    in.thermalLevel = c.thermal().latest.value().level;
    if (const auto& t = c.temperature().latest.value()) in.cpuMaxC = t->cpuMaxC;
    if (const auto& m = c.memory().latest.value()) in.memory = Inputs::Memory{m->usedBytes, m->totalBytes};
    if (const auto& d = c.diskIO().latest.value()) {
        in.hasDiskReading = true;
        in.diskReadPerSecond = d->bytesReadPerSecond;
        in.diskWritePerSecond = d->bytesWrittenPerSecond;
    }
    in.fanMaxRPM = c.fan().latest.value().maxRPM();
    return in;
}

void MenuBarStripView::observe(MetricsCoordinator& c) {
    coordinator_ = &c;
    auto changed = [this](const auto&) { refreshFromCoordinator(); };
    subscriptions_.push_back(c.preferences.subscribe(changed));
    subscriptions_.push_back(c.criticalMetric().subscribe(changed));
    subscriptions_.push_back(c.cpu().latest.subscribe(changed));
    subscriptions_.push_back(c.gpu().latest.subscribe(changed));
    subscriptions_.push_back(c.gpu().isAvailable.subscribe(changed));
    subscriptions_.push_back(c.memory().latest.subscribe(changed));
    subscriptions_.push_back(c.temperature().latest.subscribe(changed));
    subscriptions_.push_back(c.thermal().latest.subscribe(changed));
    subscriptions_.push_back(c.diskIO().latest.subscribe(changed));
    subscriptions_.push_back(c.fan().latest.subscribe(changed));
    setInputs(inputsFrom(c));
}

void MenuBarStripView::refreshFromCoordinator() {
    // A tick's readings arrive one after another in one turn of the loop: they are taken
    // together once that turn is through, not the strip recomputed for each.
    if (!coordinator_ || refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(this, &MenuBarStripView::applyQueuedRefresh, Qt::QueuedConnection);
}

void MenuBarStripView::applyQueuedRefresh() {
    if (!refreshQueued_) return;
    refreshQueued_ = false;
    if (coordinator_) setInputs(inputsFrom(*coordinator_));
}

qreal MenuBarStripView::contentWidth() {
    // The status item reads the width as soon as a label changed: it must not lag the readings.
    applyQueuedRefresh();
    return widthOf(drawnTiles_, drawnCompact_);
}

QFont MenuBarStripView::stripFont() { return VTLTheme::font(kFontPixelSize, QFont::Medium); }

qreal MenuBarStripView::tileWidth(const Tile& t, const QFontMetricsF& fm) {
    // An unknown symbol name draws nothing and takes no room.
    qreal w = SymbolImage::isKnown(t.symbol) ? kSymbolSize : 0;
    if (t.label) {
        const qreal ph =
            fm.horizontalAdvance(QString::fromUtf8(placeholder(t.kind).data(), qsizetype(placeholder(t.kind).size())));
        const qreal lw = fm.horizontalAdvance(QString::fromStdString(*t.label));
        w += kTileSpacing + std::max(ph, lw);
    }
    return w;
}

qreal MenuBarStripView::contentWidth(const Inputs& in) { return widthOf(tiles(in), in.preferences.menuBarCompact); }

// The tiles drawn are those of the inputs (setInputs keeps them so): their labels are made once
// per change of the readings, not again for the width and for each paint.
QSize MenuBarStripView::sizeHint() const { return {int(std::ceil(widthOf(drawnTiles_, drawnCompact_))), kHeight}; }

void MenuBarStripView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = stripFont();
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QColor tint = VTLTheme::primaryText();
    const QRegion& exposed = event->region();
    const auto& ts = drawnTiles_;
    const auto places = placeTiles(ts, drawnCompact_, height());
    const qreal baseline = height() / 2.0 + (fm.ascent() - fm.descent()) / 2;
    p.setPen(tint);
    // Parts outside the exposed area are left alone: their pixels are clipped away anyway.
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const Tile& t = ts[i];
        if (!places[i].symbol.isEmpty() && exposed.intersects(inked(places[i].symbol).toAlignedRect()))
            SymbolImage::draw(p, places[i].symbol, t.symbol, tint);
        if (t.label && exposed.intersects(inked(places[i].label).toAlignedRect()))
            p.drawText(QPointF(places[i].label.left(), baseline), QString::fromStdString(*t.label));
    }
}

}  // namespace vtl
