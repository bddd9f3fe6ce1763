/*
 * Builds the memory page once and then only updates it: the constructor builds the summary,
 * pressure banner, purge, consumers and chart cards, in that order, into cards(), and refresh()
 * fills each from the coordinator's current values. The purge card also follows the purge service
 * directly: purgeWhileShown_ subscribes to its running flag, last result and last error, and calls
 * refreshPurge on each change, with showEvent and hideEvent reporting the page's visibility to it.
 * Widgets are kept as raw pointers, and the refresh methods only set text, colour and visibility.
 * Consumer rows are the exception: they are added as needed and hidden when unused, never removed.
 * The static helpers compute the derived numbers and texts apart from any widget.
 */
#include "Views/Popover/Memory/MemorySection.h"

#include <QApplication>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Memory/MemoryCompositionBar.h"
#include "Views/Popover/Parts/ChartTints.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/HistoryRangePicker.h"
#include "Views/Popover/Parts/MetricChartView.h"
#include "Views/Popover/Parts/PressureBanner.h"
#include "Views/Popover/Parts/ProminentButton.h"
#include "Views/Popover/Parts/UsageBar.h"
#include "Views/SymbolImage.h"
#include "Views/VTLCardStyle.h"
#include "Views/VTLTheme.h"
#include "Views/VisibleName.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;
using Pressure = MemoryStats::Pressure;

namespace {

using format::kDash;

// Multiplies the colour's own alpha rather than replacing it, so an already translucent colour
// gets fainter still: alpha 0.5 faded by 0.14 gives 0.07.
QColor faded(QColor c, double alpha) {
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// A rounded box behind a block: a fill, and optionally a border drawn inside its edge.
class RoundedBox : public QWidget {
  public:
    // With the defaults (transparent border, width 0) paintEvent returns after the fill and draws
    // no border.
    RoundedBox(qreal radius, QColor fill, QColor border = Qt::transparent, qreal borderWidth = 0)
        : radius_(radius), fill_(fill), border_(border), borderWidth_(borderWidth) {}
    // Repaints only on a real change, because refreshPurge sets the fill again on every refresh.
    void setFill(const QColor& fill) {
        if (fill == fill_) return;
        fill_ = fill;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(shape, fill_);
        if (borderWidth_ <= 0) return;
        // The stroke is centred on its path, so the rectangle and radius are pulled in by half the
        // pen width to keep the whole line inside the widget: width 0.5 with radius 10 strokes at
        // an inset of 0.25 with radius 9.75.
        const qreal in = borderWidth_ / 2;
        p.setPen(QPen(border_, borderWidth_));
        p.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), radius_ - in, radius_ - in);
    }

  private:
    qreal radius_;
    QColor fill_;
    QColor border_;
    qreal borderWidth_;
};

// The pressure level as a coloured capsule.
class Pill : public QLabel {
  public:
    Pill() {
        setObjectName(QStringLiteral("pressurePill"));
        setFont(VTLTheme::font(Style::caption, QFont::DemiBold));
        setContentsMargins(10, 5, 10, 5);
        setAlignment(Qt::AlignCenter);
    }
    // The capsule is drawn from color_, so it is repainted only when that colour changes.
    void setLevel(const std::string& text, const QColor& color) {
        page::setText(this, text);
        page::setColor(this, color);
        if (color != color_) {
            color_ = color;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        {
            // The painter lives in its own scope so it has ended before QLabel::paintEvent opens
            // its own painter on the same widget. Qt allows only one active painter per paint
            // device.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // Insetting by half a pixel puts the 1 px pen on pixel centres, and a radius of half
            // the height turns both ends into semicircles.
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setBrush(faded(color_, 0.14));
            p.setPen(QPen(faded(color_, 0.28), 1));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        QLabel::paintEvent(e);
    }

  private:
    QColor color_;
};

// One line that shrinks its font to 80 % before it would be cut.
class FitLabel : public QLabel {
  public:
    explicit FitLabel(const QFont& font) : base_(font) {
        setFont(font);
        // With an ignored horizontal policy the grid can give the label any width, so a long value
        // never widens its cell; fit() shrinks the font instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setLine(const std::string& text) {
        page::setText(this, text);
        fit();
    }
    // Both hints use the base font, so the requested height stays the same when fit() has made the
    // font smaller.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(base_).height()}; }
    QSize sizeHint() const override {
        return {QFontMetrics(base_).horizontalAdvance(text()) + 1, QFontMetrics(base_).height()};
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        fit();
    }

  private:
    // The font shrinks in proportion to the shortfall, but never below 80 % of the base pixel
    // size. For example, base 15 px, text needing 120 px, width 100 gives 15*100/120 = 12 px; at
    // width 60 the result is 7 px, which is raised to 12, so the text may still be cut. When the
    // text fits, the base font is restored.
    void fit() {
        QFont f = base_;
        const int needed = QFontMetrics(base_).horizontalAdvance(text());
        // The width() > 0 test skips shrinking before the layout has given the label a width. It
        // also means needed is positive whenever the division runs.
        if (needed > width() && width() > 0)
            f.setPixelSize(std::max(int(base_.pixelSize() * 0.8), base_.pixelSize() * width() / needed));
        if (f != font()) setFont(f);
    }
    QFont base_;
};

// The button is created without a parent; the layout it is added to takes it over. Each banner
// gets its own.
QToolButton* dismissButton() {
    auto* b = new QToolButton;
    b->setObjectName(QStringLiteral("dismiss"));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(SymbolImage::icon("xmark", 11, VTLTheme::secondaryText()));
    b->setIconSize(QSize(11, 11));
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    return b;
}

}  // namespace

// ---- Derived values and formatters ----

std::uint64_t MemorySection::availableBytes(std::uint64_t used, std::uint64_t total) {
    // Checked before subtracting because unsigned subtraction would wrap: used 18 GB of a 16 GB
    // total gives 0, not a huge number.
    return total > used ? total - used : 0;
}

// Returns no value for a total of 0, which the summary shows through format::wholePercent.
// Example: 6 GB used of 16 GB is 37.5, which std::round takes to 38.
std::optional<long long> MemorySection::usedPercent(std::uint64_t used, std::uint64_t total) {
    if (total == 0) return std::nullopt;
    const double p = std::round(double(used) / double(total) * 100);
    // A used count far beyond its total has no meaningful share; the page shows a dash.
    if (!(p < 1e15)) return std::nullopt;
    return static_cast<long long>(p);
}

std::string MemorySection::ofTotalText(const std::string& format, std::uint64_t totalBytes) {
    // The catalogue text is data: its placeholder is replaced as plain text, so nothing in a
    // translation can act as a format directive.
    static constexpr std::string_view kPlaceholder = "%@";
    std::string out = format;
    const std::string value = format::gigabytes(totalBytes);
    // Every occurrence is replaced, and each search resumes after the inserted value rather than
    // at its start, so the value itself is never scanned again.
    for (std::size_t at = out.find(kPlaceholder); at != std::string::npos;
         at = out.find(kPlaceholder, at + value.size()))
        out.replace(at, kPlaceholder.size(), value);
    return out;
}

// Clamped so a resident size reported above the total cannot overfill the row's bar: 2 GB of 16 GB
// gives 0.125, and 20 GB of 16 GB gives 1.
double MemorySection::consumerFraction(std::uint64_t resident, std::uint64_t total) {
    if (total == 0) return 0;
    return std::min(1.0, double(resident) / double(total));
}

// Example: before 8 GiB and after 7.5 GiB gives diff = 536870912. That is a freed title, a check
// seal, and green, since it is at least 1 MiB. A rise of 500 KiB gives a grew title with a "+",
// the triangle, and secondary text colour, because it is within 1 MiB of zero. A diff of 0 takes
// the check seal in secondary colour.
MemorySection::ResultView MemorySection::resultView(const MemoryPurgeService::PurgeResult& r) {
    // Counts beyond the signed range are held at its end rather than wrapped into nonsense.
    constexpr auto kMax = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    const auto before = std::int64_t(std::min(r.beforeUsedBytes, kMax));
    const auto after = std::int64_t(std::min(r.afterUsedBytes, kMax));
    // Both are non-negative, so the difference cannot overflow; its magnitude is at most kMax.
    const std::int64_t diff = before - after;
    // Negating is possible here because diff is never below -kMax, which lies inside the int64
    // range.
    const std::int64_t magnitude = diff < 0 ? -diff : diff;
    ResultView v;
    v.grew = diff < 0;
    v.title = localized(v.grew ? L10n::Key::memory_purgeGrew : L10n::Key::memory_purgeFreed) + ": " +
              (v.grew ? "+" : "") + format::signedMegabytes(magnitude);
    // The detail line uses the raw, unclamped byte counts; only the difference works with the
    // clamped values.
    v.detail = format::gigabytes(r.beforeUsedBytes) + " \u2192 " + format::gigabytes(r.afterUsedBytes) + "  \u00B7  " +
               format::elapsedSeconds(r.elapsedSeconds);
    v.symbol = diff >= 0 ? "checkmark.seal.fill" : "exclamationmark.triangle.fill";
    // 1048576 bytes is 1 MiB. Changes smaller than that in either direction keep the neutral
    // colour.
    v.color = diff >= 1048576 ? VTLTheme::green() : diff <= -1048576 ? VTLTheme::orange() : VTLTheme::secondaryText();
    return v;
}

std::string MemorySection::errorText(const MemoryPurgeService::PurgeError& error) {
    std::string text = error.localizedDescription();
    // An error with an empty description still shows a message: kUnknownError.
    return text.empty() ? kUnknownError : text;
}

// The service is reached through the coordinator rather than the page's purge_ reference, so the
// call works without a page instance.
void MemorySection::startPurge(MetricsCoordinator& coordinator) {
    // A detached run: the service publishes its progress and outcome, the page only shows them.
    (void)coordinator.memoryPurge().runPurge();
}

// ---- Page ----

MemorySection::MemorySection(MetricsCoordinator& coordinator, MemoryPurgeService& purge, int topConsumerLimit,
                             QWidget* parent)
    : MetricPage(coordinator, parent),
      purge_(purge),
      topConsumerLimit_(topConsumerLimit),
      purgeWhileShown_(
          *this,
          [this](const std::function<void()>& changed) {
              // Every change calls changed, whatever the new value is. The page reads the current
              // values again in refreshPurge, so the payload is not needed.
              auto later = [changed](const auto&) { changed(); };
              std::vector<Cancellable> out;
              out.push_back(purge_.isRunning.subscribe(later));
              out.push_back(purge_.lastResult.subscribe(later));
              out.push_back(purge_.lastError.subscribe(later));
              // The three subscription handles go back to purgeWhileShown_, which holds them.
              return out;
          },
          [this] { refreshPurge(); }) {
    // Build order fixes the order of the cards on the page. refresh() runs last because it
    // dereferences the widgets each build step creates.
    buildSummary();
    banner_ = new PressureBanner(PressureBanner::Kind::memoryPage,
                                 [&coordinator] { coordinator.memoryPressure().relieveOwnProcess(); });
    cards().addWidget(banner_);
    buildPurgeCard();
    buildConsumers();
    buildChart();
    refresh();
}

MemorySection::~MemorySection() = default;

// The summary card has a headline row, the composition bar, and a two-column grid of six cells.
// cells_ is filled in the same order as the swatches here and the cells array in refreshSummary,
// and that order must stay the same in all three.
void MemorySection::buildSummary() {
    const QColor& tint = VTLTheme::Metric::memory();
    QBoxLayout* l = nullptr;
    QWidget* content = column(14, &l);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    QBoxLayout* left = nullptr;
    QWidget* leftCol = column(4, &left);
    used_ = makeLabel(VTLTheme::font(28, QFont::DemiBold), tint, "memoryUsed");
    left->addWidget(used_);
    auto* shareRow = new QHBoxLayout;
    shareRow->setSpacing(8);
    usedLabel_ =
        makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::secondaryText(), "memoryUsedLabel");
    share_ = makeLabel(VTLTheme::font(Style::caption), faded(tint, 0.85), "memoryShare");
    shareRow->addWidget(usedLabel_, 0, Qt::AlignBaseline);
    shareRow->addWidget(share_, 0, Qt::AlignBaseline);
    shareRow->addStretch(1);
    left->addLayout(shareRow);
    ofTotal_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "memoryOfTotal");
    left->addWidget(ofTotal_);
    top->addWidget(leftCol, 0, Qt::AlignTop);
    top->addStretch(1);

    QBoxLayout* right = nullptr;
    QWidget* rightCol = column(8, &right);
    auto* pill = new Pill;
    pill_ = pill;
    right->addWidget(pill_, 0, Qt::AlignRight);
    QBoxLayout* avail = nullptr;
    QWidget* availCol = column(2, &avail);
    available_ = makeLabel(VTLTheme::font(Style::headline), VTLTheme::primaryText(), "memoryAvailable");
    availableLabel_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "memoryAvailableLabel");
    avail->addWidget(available_, 0, Qt::AlignRight);
    avail->addWidget(availableLabel_, 0, Qt::AlignRight);
    right->addWidget(availCol, 0, Qt::AlignRight);
    top->addWidget(rightCol, 0, Qt::AlignTop);
    l->addLayout(top);

    bar_ = new MemoryCompositionBar;
    bar_->setObjectName(QStringLiteral("memoryComposition"));
    bar_->setFixedHeight(12);
    l->addWidget(bar_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& tints = MemoryCompositionBar::segmentTints();
    // The sixth cell, swap, is not a part of the composition bar, so its dot takes a faded text
    // colour instead of a bar tint.
    const QColor swatches[] = {tints.wired,    tints.active, tints.compressed,
                               tints.inactive, tints.free,   faded(VTLTheme::secondaryText(), 0.75)};
    // i / 2 and i % 2 lay the cells out in three rows of two: i = 4 (free) goes to row 2, column
    // 0, and i = 5 (swap) sits beside it.
    for (int i = 0; i < 6; ++i) {
        Cell c;
        auto* box = new RoundedBox(10, QColor::fromRgbF(1, 1, 1, 0.04f), VTLTheme::cardBorder(), 0.5);
        box->setObjectName(QStringLiteral("memoryCell"));
        auto* cl = new QVBoxLayout(box);
        cl->setContentsMargins(10, 10, 10, 10);
        cl->setSpacing(6);
        auto* labelRow = new QHBoxLayout;
        labelRow->setSpacing(6);
        auto* swatch = new QLabel;
        // The pixmap is sized in device pixels and tagged with the ratio, so the 8-point dot stays
        // sharp: at a ratio of 2 it is 16 by 16 pixels.
        QPixmap dot(QSize(8, 8) * box->devicePixelRatioF());
        dot.setDevicePixelRatio(box->devicePixelRatioF());
        dot.fill(Qt::transparent);
        {
            QPainter p(&dot);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(swatches[i]);
            p.drawEllipse(QRectF(0, 0, 8, 8));
        }
        swatch->setPixmap(dot);
        c.label = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "cellLabel");
        labelRow->addWidget(swatch, 0, Qt::AlignVCenter);
        labelRow->addWidget(c.label, 1, Qt::AlignVCenter);
        cl->addLayout(labelRow);
        auto* value = new FitLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold));
        value->setObjectName(QStringLiteral("cellValue"));
        setColor(value, VTLTheme::primaryText());
        c.value = value;
        cl->addWidget(c.value);
        c.widget = box;
        grid->addWidget(box, i / 2, i % 2);
        cells_.push_back(c);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    l->addLayout(grid);

    auto* card = new VTLCardStyle(content, true);
    card->setObjectName(QStringLiteral("memorySummaryCard"));
    cards().addWidget(card);
}

// Neither banner's visibility is set here; refreshPurge shows or hides each one from the service's
// values.
void MemorySection::buildPurgeCard() {
    QBoxLayout* l = nullptr;
    QWidget* content = column(8, &l);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* wand = new QLabel;
    setSymbol(wand, "wand.and.stars", VTLTheme::accent(), 18);
    header->addWidget(wand, 0, Qt::AlignVCenter);
    QBoxLayout* texts = nullptr;
    QWidget* textCol = column(2, &texts);
    purgeTitle_ = makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::primaryText(), "purgeTitle");
    purgeTitle_->setWordWrap(true);
    purgeBody_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "purgeBody");
    purgeBody_->setWordWrap(true);
    texts->addWidget(purgeTitle_);
    texts->addWidget(purgeBody_);
    header->addWidget(textCol, 1, Qt::AlignVCenter);
    // The button starts without a label; refreshPurge sets the localized text on every refresh.
    purgeButton_ = new ProminentButton({}, "arrow.up.bin.fill");
    purgeButton_->setObjectName(QStringLiteral("purgeButton"));
    // A click goes through the static startPurge with the page's coordinator, so the run does not
    // depend on the page afterwards.
    connect(purgeButton_, &QAbstractButton::clicked, this, [this] { startPurge(coordinator_); });
    header->addWidget(purgeButton_, 0, Qt::AlignVCenter);
    l->addLayout(header);

    // The outcome of the last run.
    {
        // The fill starts transparent; refreshPurge tints it from the result's colour.
        auto* box = new RoundedBox(8, Qt::transparent);
        box->setObjectName(QStringLiteral("purgeResult"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        resultSymbol_ = new QLabel;
        resultSymbol_->setObjectName(QStringLiteral("purgeResultSymbol"));
        QBoxLayout* lines = nullptr;
        QWidget* linesCol = column(1, &lines);
        resultTitle_ =
            makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText(), "purgeResultTitle");
        resultTitle_->setWordWrap(true);
        resultDetail_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "purgeResultDetail");
        lines->addWidget(resultTitle_);
        lines->addWidget(resultDetail_);
        auto* dismiss = dismissButton();
        // Both dismiss buttons clear the result and the error together.
        connect(dismiss, &QToolButton::clicked, this, [this] { dismissBanners(); });
        resultDismiss_ = dismiss;
        row->addWidget(resultSymbol_, 0, Qt::AlignVCenter);
        row->addWidget(linesCol, 1);
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
        resultBanner_ = box;
        l->addWidget(box);
    }
    {
        auto* box = new RoundedBox(8, faded(VTLTheme::red(), 0.1));
        box->setObjectName(QStringLiteral("purgeError"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        auto* symbol = new QLabel;
        setSymbol(symbol, "xmark.octagon.fill", VTLTheme::red(), 14);
        errorText_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::red(), "purgeErrorText");
        errorText_->setWordWrap(true);
        // Plain text format makes the service's description show literally, never interpreted as
        // rich text.
        errorText_->setTextFormat(Qt::PlainText);
        auto* dismiss = dismissButton();
        connect(dismiss, &QToolButton::clicked, this, [this] { dismissBanners(); });
        errorDismiss_ = dismiss;
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addWidget(errorText_, 1);
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
        errorBanner_ = box;
        l->addWidget(box);
    }
    auto* card = new VTLCardStyle(content, false);
    card->setObjectName(QStringLiteral("memoryPurgeCard"));
    cards().addWidget(card);
}

// The card starts with no rows; refreshConsumers adds them to consumerRows_ as needed.
void MemorySection::buildConsumers() {
    QBoxLayout* l = nullptr;
    QWidget* content = column(10, &l);
    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel;
    setSymbol(symbol, "list.bullet.rectangle.portrait", VTLTheme::accent(), 14);
    consumersTitle_ = makeSectionHeader("consumersTitle");
    consumersAge_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::tertiaryText(), "consumersAge");
    header->addWidget(symbol);
    header->addWidget(consumersTitle_);
    header->addStretch(1);
    header->addWidget(consumersAge_);
    l->addLayout(header);
    consumersNote_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::tertiaryText(), "consumersNote");
    consumersNote_->setWordWrap(true);
    l->addWidget(consumersNote_);
    consumerRows_ = new QVBoxLayout;
    consumerRows_->setContentsMargins(0, 0, 0, 0);
    consumerRows_->setSpacing(6);
    l->addLayout(consumerRows_);
    auto* card = new VTLCardStyle(content, false);
    card->setObjectName(QStringLiteral("memoryConsumersCard"));
    cards().addWidget(card);
}

void MemorySection::buildChart() {
    QBoxLayout* l = nullptr;
    QWidget* content = column(8, &l);
    chartTitle_ = makeSectionHeader("memoryChartTitle");
    l->addWidget(chartTitle_);
    picker_ = new HistoryRangePicker(HistoryRangePicker::bindingTo(coordinator_.preferences));
    l->addWidget(picker_);
    const auto& prefs = coordinator_.preferences.value();
    // The chart starts from the stored style and range with a value axis of 0 to 1. Its title and
    // colour are set in refreshChart.
    chart_ = new MetricChartView(
        {}, "memorychip", {}, VTLTheme::Metric::memory(), {0, 1}, [](double v) { return format::percent(v); },
        prefs.chartStyle, prefs.historyRange);
    chart_->setObjectName(QStringLiteral("memoryChart"));
    l->addWidget(chart_);
    chartCard_ = new VTLCardStyle(content, false);
    chartCard_->setObjectName(QStringLiteral("memoryChartCard"));
    cards().addWidget(chartCard_);
}

void MemorySection::showEvent(QShowEvent* event) {
    MetricPage::showEvent(event);
    // Runs after the base class has handled the event.
    purgeWhileShown_.shown();
}

void MemorySection::hideEvent(QHideEvent* event) {
    MetricPage::hideEvent(event);
    // Runs after the base class has handled the event.
    purgeWhileShown_.hidden();
}

void MemorySection::refresh() {
    const auto& prefs = coordinator_.preferences.value();
    refreshSummary();
    const std::optional<Pressure> pressure = coordinator_.memory().shownPressure();
    // Any known level other than normal shows the banner; no level or normal hides it.
    const bool raised = pressure && *pressure != Pressure::normal;
    banner_->setVisible(raised);
    // The banner's level is set only while it is shown.
    if (raised) banner_->setLevel(*pressure);
    refreshPurge();
    refreshConsumers();
    // The preferences are read once, at the top of refresh, and passed on.
    refreshChart(prefs);
}

void MemorySection::refreshSummary() {
    const auto& m = coordinator_.memory().latest.value();
    // Without a reading, used and total both fall back to 0. The share then shows nothing, and the
    // of-total line shows the collecting text.
    const std::uint64_t used = m ? m->usedBytes : 0;
    const std::uint64_t total = m ? m->totalBytes : 0;
    // No reading (none yet, a read that failed or one out too long) is unknown: the dash,
    // never 0.
    setText(used_, m ? format::gigabytes(used) : std::string(format::kDash));
    setText(usedLabel_, localized(L10n::Key::memory_used));
    setText(share_, format::wholePercent(usedPercent(used, total)));
    setText(ofTotal_, total != 0 ? ofTotalText(localized(L10n::Key::memory_ofTotal), total)
                                 : localized(L10n::Key::memory_collecting));
    setText(available_, m ? format::gigabytes(availableBytes(used, total)) : std::string(format::kDash));
    setText(availableLabel_, localized(L10n::Key::memory_available));

    if (const std::optional<Pressure> level = coordinator_.memory().shownPressure()) {
        const L10n::Key status = *level == Pressure::critical  ? L10n::Key::memory_statusCritical
                                 : *level == Pressure::warning ? L10n::Key::memory_statusWarning
                                                               : L10n::Key::memory_statusNormal;
        // pill_ is assigned only in buildSummary, to a Pill, which is what this cast relies on.
        static_cast<Pill*>(pill_)->setLevel(localized(status), PressureBanner::tint(*level));
    } else {
        static_cast<Pill*>(pill_)->setLevel(format::kDash, VTLTheme::secondaryText());
    }

    MemoryCompositionBar::Parts parts;
    // Without a reading the parts stay all zero, and a total of 0 gives the bar no segments.
    if (m) parts = {m->wiredBytes, m->activeBytes, m->compressedBytes, m->inactiveBytes, m->freeBytes, m->totalBytes};
    bar_->setParts(parts);

    const std::pair<L10n::Key, std::optional<std::uint64_t>> cells[] = {
        {L10n::Key::memory_wired, m ? std::optional(m->wiredBytes) : std::nullopt},
        {L10n::Key::memory_active, m ? std::optional(m->activeBytes) : std::nullopt},
        {L10n::Key::memory_compressed, m ? std::optional(m->compressedBytes) : std::nullopt},
        {L10n::Key::memory_inactive, m ? std::optional(m->inactiveBytes) : std::nullopt},
        {L10n::Key::memory_free, m ? std::optional(m->freeBytes) : std::nullopt},
        {L10n::Key::memory_swap, m ? m->swapUsedBytes : std::nullopt},
    };
    // cells_ has six entries, one per loop pass of buildSummary, matching the six rows of the
    // array.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        setText(cells_[i].label, localized(cells[i].first));
        static_cast<FitLabel*>(cells_[i].value)->setLine(format::compactSize(cells[i].second));
    }
}

// Runs from refresh, from each purge service change while shown, and from dismissBanners. It
// redoes all texts each time, so a language change also reaches this card.
void MemorySection::refreshPurge() {
    setText(purgeTitle_, localized(L10n::Key::memory_purgeTitle));
    setText(purgeBody_, localized(L10n::Key::memory_purgeBody));
    purgeButton_->setLabel(localized(L10n::Key::memory_purgeButton));
    const QString dismissName = QString::fromStdString(localized(L10n::Key::memory_dismissMessage));
    for (QWidget* dismiss : {resultDismiss_, errorDismiss_})
        if (dismiss->accessibleName() != dismissName) dismiss->setAccessibleName(dismissName);
    const bool running = purge_.isRunning.value();
    // Focus is checked before setEnabled(false), because Qt moves focus away from a widget when it
    // is disabled. Checking afterwards would never see the button focused.
    const bool passesKeyboard = running && purgeButton_->hasFocus();
    purgeButton_->setEnabled(!running);
    purgeButton_->setBusy(running);
    if (passesKeyboard) {
        keyboardAwaitsOutcome_ = true;
        // This is the widget Qt moved focus to when the button was disabled. The QPointer becomes
        // null if that widget is deleted.
        keyboardPassedTo_ = QApplication::focusWidget();
    }

    const auto& result = purge_.lastResult.value();
    // Result and error are shown independently, so both can be visible at once.
    resultBanner_->setVisible(result.has_value());
    if (result) {
        const ResultView v = resultView(*result);
        setSymbol(resultSymbol_, v.symbol, v.color, 14);
        setText(resultTitle_, v.title);
        setText(resultDetail_, v.detail);
        // The banner's background is the status colour at a tenth of its alpha.
        static_cast<RoundedBox*>(resultBanner_)->setFill(faded(v.color, 0.1));
    }
    const auto& error = purge_.lastError.value();
    errorBanner_->setVisible(error.has_value());
    if (error) setText(errorText_, errorText(*error));

    // The outcome is read with the button, which takes the keyboard back once it is in: the new
    // message is then the next stop, not one left behind.
    const QString outcome = error    ? errorText_->text()
                            : result ? resultTitle_->text() + QStringLiteral(", ") + resultDetail_->text()
                                     : QString();
    if (purgeButton_->accessibleDescription() != outcome) purgeButton_->setAccessibleDescription(outcome);
    // The flag is cleared the first time a refresh sees the run finished. Focus returns only if it
    // still sits where Qt put it and the button is visible.
    if (!running && keyboardAwaitsOutcome_) {
        keyboardAwaitsOutcome_ = false;
        if (QApplication::focusWidget() == keyboardPassedTo_.data() && purgeButton_->isVisible())
            purgeButton_->setFocus(Qt::OtherFocusReason);
    }
}

void MemorySection::dismissBanners() {
    // Clearing the service values also notifies the subscribers. The direct call below updates the
    // card even when no subscription is active.
    purge_.lastResult.set(std::nullopt);
    purge_.lastError.set(std::nullopt);
    refreshPurge();
}

// Rows are never removed: the pool grows to the largest target count seen so far, and rows beyond
// the current count are hidden and reused later.
void MemorySection::refreshConsumers() {
    setSectionHeader(consumersTitle_, localized(L10n::Key::memory_topConsumers));
    const auto& processes = coordinator_.processes();
    const auto& lastRefresh = processes.lastRefresh.value();
    consumersAge_->setVisible(lastRefresh.has_value());
    if (lastRefresh) setText(consumersAge_, format::age(*lastRefresh, coordinator_.runtime().clock.continuousNow()));

    const auto targets =
        coordinator_.memoryPressure().suggestedCleanupTargets(std::size_t(std::max(0, topConsumerLimit_)));
    const auto& m = coordinator_.memory().latest.value();
    const std::uint64_t total = m ? m->totalBytes : 0;
    consumersNote_->setVisible(targets.empty());
    if (targets.empty())
        setText(consumersNote_, localized(processes.processes.value().empty() ? L10n::Key::memory_collecting
                                                                              : L10n::Key::memory_noConsumers));
    while (consumers_.size() < targets.size()) {
        ConsumerRow r;
        QBoxLayout* col = nullptr;
        r.widget = column(4, &col);
        r.widget->setObjectName(QStringLiteral("consumerRow"));
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        r.name = new ElidedLabel;
        r.name->setObjectName(QStringLiteral("consumerName"));
        r.name->setFont(VTLTheme::font(Style::caption, QFont::Medium));
        setColor(r.name, VTLTheme::primaryText());
        r.size = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "consumerSize");
        r.size->setFixedWidth(64);
        r.size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(r.name, 1);
        line->addSpacing(8);
        line->addWidget(r.size, 0);
        col->addLayout(line);
        r.bar = new UsageBar(frames_, 0, faded(VTLTheme::Metric::memory(), 0.85));
        r.bar->setObjectName(QStringLiteral("consumerBar"));
        r.bar->setFixedHeight(4);
        col->addWidget(r.bar);
        consumerRows_->addWidget(r.widget);
        consumers_.push_back(r);
    }
    for (std::size_t i = 0; i < consumers_.size(); ++i) {
        const bool used = i < targets.size();
        consumers_[i].widget->setVisible(used);
        if (!used) continue;
        consumers_[i].name->setFullText(visibleName(targets[i].name));
        setText(consumers_[i].size, format::megabytes(targets[i].residentMemoryBytes));
        // Each bar is the process's share of total memory, 0 while there is no reading.
        consumers_[i].bar->setValue(consumerFraction(targets[i].residentMemoryBytes, total));
    }
}

void MemorySection::refreshChart(const DisplayPreferences& prefs) {
    chartCard_->setVisible(prefs.graphsMemory);
    // While memory graphs are turned off, the card is hidden and nothing on the chart is updated.
    if (!prefs.graphsMemory) return;
    setSectionHeader(chartTitle_, page::historyTitle(prefs.historyRange));
    picker_->sync();
    chart_->setTitle(localized(L10n::Key::section_memory) + " " + localized(L10n::Key::memory_used));
    chart_->setColor(ChartTints::color(prefs.colorMemory, VTLTheme::Metric::memory()));
    chart_->setStyle(prefs.chartStyle);
    chart_->setHistoryRange(prefs.historyRange);
    chart_->setPoints(coordinator_.memoryHistory().value());
    // The chart is told separately whether a current reading exists, apart from its history
    // points.
    chart_->setReadingKnown(coordinator_.memory().latest.value().has_value());
}

}  // namespace vtl
