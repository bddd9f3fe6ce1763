/*
 * Builds and paints a small card of live readings. content() turns the coordinator's latest CPU,
 * memory, temperature and GPU readings into strings, and the view keeps them in content_. Each
 * call of refresh() rebuilds that content and compares it with what is drawn: when a row comes or
 * goes, the widget and its window are resized and repainted whole; otherwise only the rectangles
 * from rows() whose text changed are repainted. paintEvent copies the card and its shadow from an
 * image cached per size and scale, then lays out the header and rows top to bottom with the same
 * fonts and gaps as rows() and cardHeight(), so these three must change together.
 */
#include "Views/MiniWidgetView.h"

#include <fmt/format.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <ctime>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/MenuBarStripView.h"
#include "Views/PaintThreads.h"
#include "Views/VTLTheme.h"

namespace vtl {

using Style = VTLTheme::TextStyle;

namespace {

// kRowGap separates rows: cardHeight counts it only between rows, while rows() and paintEvent also
// step past the last one, which moves no rectangle.
constexpr int kPad = 12;
constexpr int kHeaderGap = 10;
constexpr int kRowGap = 8;

// Fonts are made anew on each call; their metrics set the header, row and chip heights used by
// cardHeight, rows and paintEvent alike.
QFont labelFont() { return VTLTheme::font(Style::caption, QFont::Medium); }
QFont valueFont() { return VTLTheme::font(18, QFont::DemiBold); }
QFont smallFont() { return VTLTheme::font(Style::caption2); }
QFont chipLabelFont() { return VTLTheme::font(Style::caption2, QFont::DemiBold); }
QFont chipValueFont() { return VTLTheme::font(Style::caption); }
QFont headerFont() { return VTLTheme::font(Style::caption, QFont::DemiBold); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Takes the latest readings at `now`; a missing reading goes to the formatters as nullopt rather
// than dropping its row.
MiniWidgetView::Content MiniWidgetView::content(const MetricsCoordinator& c, WallTime now) {
    Content out;
    const auto& cpu = c.cpu().latest.value();
    const auto& memory = c.memory().latest.value();
    const auto& temperature = c.temperature().latest.value();
    // The header time is that of the first reading present, in the order CPU, memory, temperature;
    // with none, `now` is shown.
    WallTime stamp = now;
    if (cpu)
        stamp = cpu->timestamp;
    else if (memory)
        stamp = memory->timestamp;
    else if (temperature)
        stamp = temperature->timestamp;
    out.timestamp = format::timeOfDay(stamp);

    out.cpu = format::percent(cpu ? std::optional<double>(cpu->totalUsage) : std::nullopt);
    // The chips row exists whenever the core layout is known, even before any CPU reading arrives.
    if (const auto& layout = c.cpu().layout()) {
        Content::Chips chips;
        chips.p = format::percent(cpu ? std::optional<double>(cpu->pCoreUsage) : std::nullopt);
        // A machine with one kind of core shows neither an E chip nor an E count.
        if (layout->eCoreCount > 0) {
            chips.e = format::percent(cpu ? std::optional<double>(cpu->eCoreUsage) : std::nullopt);
            // With 4 performance and 6 efficiency cores this gives "4P · 6E".
            chips.counts = fmt::format("{}P \u00B7 {}E", layout->pCoreCount, layout->eCoreCount);
        } else {
            chips.counts = fmt::format("{}P", layout->pCoreCount);
        }
        out.chips = std::move(chips);
    }
    // The GPU row exists only while the GPU is available, even if no reading has come yet.
    if (c.gpu().isAvailable.value()) {
        const auto& gpu = c.gpu().latest.value();
        out.gpu = format::percent(gpu ? std::optional<double>(gpu->deviceUtilization) : std::nullopt);
    }
    // The share uses the strip's usedShare so both views agree: 6 of 16 GiB used gives 0.375; a
    // total of 0 gives 0.
    std::optional<double> used;
    if (memory) {
        MenuBarStripView::Inputs::Memory m{memory->usedBytes, memory->totalBytes};
        used = MenuBarStripView::usedShare(m);
    }
    out.ram = format::percent(used);
    out.cpuTemp = format::compactTemperature(temperature ? temperature->cpuMaxC : std::nullopt,
                                             MenuBarStripView::levelName(c.thermal().latest.value().level));
    return out;
}

MiniWidgetView::MiniWidgetView(MetricsCoordinator& coordinator, const Clock& clock, int shadowMargin, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      clock_(clock),
      shadowMargin_(shadowMargin),
      // Many announcements in one turn of the event loop make one redraw.
      whileShown_(*this, WhileShown::coordinatorChanges(coordinator_), [this] { refresh(); }) {
    setObjectName(QStringLiteral("miniWidgetView"));
    // The keyboard reaches it when its window is given the focus (a click, the window manager's
    // switcher), so that a screen reader reads its figures; showing it takes the focus from no one.
    setFocusPolicy(Qt::StrongFocus);
    // content_ must be filled before sizing, because sizeHint's height depends on whether the
    // chips and GPU rows exist.
    content_ = content(coordinator_, clock_.wallNow());
    setFixedSize(sizeHint());
}

MiniWidgetView::~MiniWidgetView() = default;

QString MiniWidgetView::accessibleFigureName() const { return QStringLiteral("Live"); }

// Built from content_ at the time of asking, so it reads the same text the card shows.
QString MiniWidgetView::accessibleFigureDescription() const {
    // The rows in the order and words the card shows them; read only when a screen reader asks.
    QStringList parts{QStringLiteral("CPU ") + qs(content_.cpu)};
    if (content_.chips) {
        parts << QStringLiteral("P ") + qs(content_.chips->p);
        if (content_.chips->e) parts << QStringLiteral("E ") + qs(*content_.chips->e);
        parts << qs(content_.chips->counts);
    }
    if (content_.gpu) parts << QStringLiteral("GPU ") + qs(*content_.gpu);
    parts << QStringLiteral("RAM ") + qs(content_.ram) << QStringLiteral("CPU Temp ") + qs(content_.cpuTemp)
          << qs(content_.timestamp);
    return parts.join(QStringLiteral(", "));
}

// With header height h, row height r and chip height c, a card showing chips and GPU is 12 + h +
// 10 + (3r + 16) + (c + 8) + (r + 8) + 12 = h + c + 4r + 66 pixels.
int MiniWidgetView::cardHeight() const {
    const int header = std::max(QFontMetrics(headerFont()).height(), QFontMetrics(smallFont()).height());
    const int row = std::max(QFontMetrics(labelFont()).height(), QFontMetrics(valueFont()).height());
    const int chips = std::max(QFontMetrics(chipValueFont()).height(), QFontMetrics(smallFont()).height());
    int rows = 3 * row + 2 * kRowGap;  // CPU, RAM, CPU Temp
    if (content_.chips) rows += chips + kRowGap;
    if (content_.gpu) rows += row + kRowGap;
    return kPad + header + kHeaderGap + rows + kPad;
}

// shadowMargin_ is added on every side, and cardRect() starts at that offset, so the shadow has
// room around the card.
QSize MiniWidgetView::sizeHint() const { return {kCardWidth + 2 * shadowMargin_, cardHeight() + 2 * shadowMargin_}; }

QRect MiniWidgetView::cardRect() const { return {shadowMargin_, shadowMargin_, kCardWidth, cardHeight()}; }

// Equal content returns before any repaint; the comparison covers every string, the timestamp
// included.
void MiniWidgetView::refresh() {
    Content next = content(coordinator_, clock_.wallNow());
    if (next == content_) return;
    const bool rowsChanged =
        next.chips.has_value() != content_.chips.has_value() || next.gpu.has_value() != content_.gpu.has_value();
    // A row that came or went moves every row below it and changes the height, so the widget is
    // resized, its enclosing window refitted, and everything repainted.
    if (rowsChanged) {
        content_ = std::move(next);
        setFixedSize(sizeHint());
        if (QWidget* w = window(); w && w != this) w->adjustSize();
        update();
        return;
    }
    // Only the rows whose text changed are drawn again.
    const Rows at = rows();
    QRegion dirty;
    if (next.timestamp != content_.timestamp) dirty += at.header;
    if (next.cpu != content_.cpu) dirty += at.cpu;
    if (next.chips != content_.chips) dirty += at.chips;
    if (next.gpu != content_.gpu) dirty += at.gpu;
    if (next.ram != content_.ram) dirty += at.ram;
    if (next.cpuTemp != content_.cpuTemp) dirty += at.cpuTemp;
    content_ = std::move(next);
    update(dirty);
}

// The rectangles follow the order paintEvent draws in; a row not shown keeps an empty QRect, and
// adding an empty rect to the dirty region adds nothing.
MiniWidgetView::Rows MiniWidgetView::rows() const {
    Rows r;
    const int x = cardRect().left() + kPad;
    const int w = kCardWidth - 2 * kPad;
    int y = cardRect().top() + kPad;
    const int headerH = std::max(QFontMetrics(headerFont()).height(), QFontMetrics(smallFont()).height());
    r.header = QRect(x, y, w, headerH);
    y += headerH + kHeaderGap;
    const int rowH = std::max(QFontMetrics(labelFont()).height(), QFontMetrics(valueFont()).height());
    auto next = [&](int h) {
        const QRect row(x, y, w, h);
        y += h + kRowGap;
        return row;
    };
    r.cpu = next(rowH);
    if (content_.chips)
        r.chips = next(std::max(QFontMetrics(chipValueFont()).height(), QFontMetrics(smallFont()).height()));
    if (content_.gpu) r.gpu = next(rowH);
    r.ram = next(rowH);
    r.cpuTemp = next(rowH);
    return r;
}

// The image is rebuilt only when the widget's pixel size or scale differs: a 200 by 150 widget at
// scale 2 keeps a 400 by 300 image until either changes.
const QImage& MiniWidgetView::background() {
    const qreal dpr = devicePixelRatioF();
    if (background_.size() == size() * dpr && background_.devicePixelRatio() == dpr) return background_;
    background_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    background_.setDevicePixelRatio(dpr);
    background_.fill(Qt::transparent);
    QPainter p(&background_);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(cardRect());
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    if (shadowMargin_ > 0) {
        // A soft shadow below the card: rings of falling opacity, offset downwards.
        p.setPen(Qt::NoPen);
        constexpr int kSteps = 7;
        // Seven rings, largest first: ring i grows the card by 2i pixels on each side and sits 8
        // pixels lower, each at 0.18 / 7 opacity, so overlaps darken toward the card.
        for (int i = kSteps; i >= 1; --i) {
            const qreal grow = i * 2.0;
            QPainterPath ring;
            ring.addRoundedRect(card.adjusted(-grow, -grow, grow, grow).translated(0, 8), kCornerRadius + grow,
                                kCornerRadius + grow);
            fillPathInBands(p, ring, QColor::fromRgbF(0, 0, 0, 0.18f / kSteps));
        }
    }
    QColor fill = VTLTheme::windowBackground();
    // Without a shadow margin the card keeps the theme's window colour as it is.
    if (shadowMargin_ > 0) fill.setAlphaF(0.94f);
    fillPathInBands(p, shape, fill);
    strokePathInBands(p, shape, QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
    return background_;
}

// The content is refreshed on showing only when shown() reports so, so a card shown again does not
// first paint stale readings.
void MiniWidgetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (whileShown_.shown()) refresh();
}

void MiniWidgetView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    whileShown_.hidden();
}

void MiniWidgetView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // The card and its shadow come from an image drawn once per size, piece by piece: a
    // repaint of a few rows blends no large translucent shapes.
    const QImage& card = background();
    const qreal dpr = card.devicePixelRatio();
    // Only the exposed rectangles are copied, each read from the image in device pixels: a rect at
    // (10, 20) of 30 by 8 reads (20, 40) of 60 by 16 at scale 2.
    for (const QRect& r : event->region())
        p.drawImage(r, card, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
    // Antialiasing is turned on after the image copy, so it affects only the text drawn below.
    p.setRenderHint(QPainter::Antialiasing);

    const int x = cardRect().left() + kPad;
    const int w = kCardWidth - 2 * kPad;
    int y = cardRect().top() + kPad;

    const int headerH = std::max(QFontMetrics(headerFont()).height(), QFontMetrics(smallFont()).height());
    p.setFont(headerFont());
    p.setPen(VTLTheme::secondaryText());
    p.drawText(QRect(x, y, w, headerH), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("LIVE"));
    p.setFont(smallFont());
    p.setPen(VTLTheme::tertiaryText());
    p.drawText(QRect(x, y, w, headerH), Qt::AlignRight | Qt::AlignVCenter, qs(content_.timestamp));
    y += headerH + kHeaderGap;

    const int rowH = std::max(QFontMetrics(labelFont()).height(), QFontMetrics(valueFont()).height());
    // Label at the left and value at the right share one rectangle; the row then advances y by its
    // height plus the gap.
    auto metricRow = [&](const char* label, const std::string& value) {
        p.setFont(labelFont());
        p.setPen(VTLTheme::secondaryText());
        p.drawText(QRect(x, y, w, rowH), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(label));
        p.setFont(valueFont());
        p.setPen(VTLTheme::primaryText());
        p.drawText(QRect(x, y, w, rowH), Qt::AlignRight | Qt::AlignVCenter, qs(value));
        y += rowH + kRowGap;
    };
    metricRow("CPU", content_.cpu);
    if (content_.chips) {
        const int chipH = std::max(QFontMetrics(chipValueFont()).height(), QFontMetrics(smallFont()).height());
        int cx = x;
        // Each chip advances cx by its label's width plus 4 and its value's width plus 10, so the
        // values of P and E sit after their letters.
        auto chip = [&](const char* label, const std::string& value) {
            p.setFont(chipLabelFont());
            p.setPen(VTLTheme::secondaryText());
            const QString l = QString::fromUtf8(label);
            p.drawText(QRect(cx, y, w, chipH), Qt::AlignLeft | Qt::AlignVCenter, l);
            cx += QFontMetrics(chipLabelFont()).horizontalAdvance(l) + 4;
            p.setFont(chipValueFont());
            p.setPen(VTLTheme::primaryText());
            p.drawText(QRect(cx, y, w, chipH), Qt::AlignLeft | Qt::AlignVCenter, qs(value));
            cx += QFontMetrics(chipValueFont()).horizontalAdvance(qs(value)) + 10;
        };
        chip("P", content_.chips->p);
        if (content_.chips->e) chip("E", *content_.chips->e);
        p.setFont(smallFont());
        p.setPen(VTLTheme::tertiaryText());
        // The core counts sit right-aligned in the same row as the chips.
        p.drawText(QRect(x, y, w, chipH), Qt::AlignRight | Qt::AlignVCenter, qs(content_.chips->counts));
        y += chipH + kRowGap;
    }
    if (content_.gpu) metricRow("GPU", *content_.gpu);
    metricRow("RAM", content_.ram);
    metricRow("CPU Temp", content_.cpuTemp);
}

}  // namespace vtl
