/*
 * Lists the hog detector's reports as rows, each with a severity symbol, a name, an active-time
 * and peak line, and an average coloured like its symbol. The panel reads the detector through the
 * coordinator. While it is shown, WhileShown subscribes to the detector's hogs and isEnabled
 * values and calls refresh on each change. Row widgets are created on demand and then reused: a
 * shorter list only hides the surplus rows, so the widgets built for the longest list stay in the
 * layout. paintEvent draws the translucent rounded card and its faint orange outline behind the
 * children.
 */
#include "Views/Popover/Processes/HogPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "Models/Format.h"
#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/VTLTheme.h"
#include "Views/VisibleName.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;

namespace {
constexpr int kPadding = 12;
constexpr qreal kRadius = 12;
// Stroke width of the outline; paintEvent insets the outline by half of it so the whole line falls
// inside the widget.
constexpr qreal kBorderWidth = 0.5;
constexpr int kSymbolSize = 13;
}  // namespace

// The first matching rule wins. For example, peakCPU 2.0 with 60 s is red, 899 s with peak 1.5 is
// orange, and 299 s with peak 1.9 is the plain circle.
HogPanel::Severity HogPanel::severity(const HogReport& r) {
    if (r.peakCPU >= 2.0 || r.activeSeconds >= 900) return {"exclamationmark.triangle.fill", VTLTheme::red()};
    if (r.activeSeconds >= 300) return {"exclamationmark.circle", VTLTheme::orange()};
    return {"circle", VTLTheme::secondaryText()};
}

std::string HogPanel::subtitle(const HogReport& r) {
    // Joins the elapsed minutes and the truncated peak with a middle dot (U+00B7).
    return format::elapsedMinutes(r.activeSeconds) + " \u00B7 peak " + format::truncatedPercent(r.peakCPU);
}

std::string HogPanel::averageText(const HogReport& r) { return format::fixedPercent(r.averageCPU); }

// WhileShown receives a factory that subscribes to both detector values and a refresh action. Each
// subscription forwards any new value to the single changed callback, so a change to either value
// leads to the same full refresh.
HogPanel::HogPanel(MetricsCoordinator& coordinator, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      whileShown_(
          *this,
          [this](const std::function<void()>& changed) {
              auto& detector = coordinator_.hogDetector();
              std::vector<Cancellable> out;
              out.push_back(detector.hogs.subscribe([changed](const auto&) { changed(); }));
              out.push_back(detector.isEnabled.subscribe([changed](const auto&) { changed(); }));
              // The Cancellables are handed to WhileShown, which keeps the subscriptions alive for
              // as long as it holds them.
              return out;
          },
          [this] { refresh(); }) {
    setObjectName(QStringLiteral("hogPanel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* symbol = new QLabel;
    setSymbol(symbol, "exclamationmark.triangle.fill", VTLTheme::orange(), kSymbolSize);
    title_ = makeLabel(VTLTheme::font(Style::caption, QFont::DemiBold), VTLTheme::primaryText(), "hogTitle");
    count_ = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "hogCount");
    header->addWidget(symbol);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(count_);
    col->addLayout(header);

    note_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "hogNote");
    note_->setWordWrap(true);
    col->addWidget(note_);

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    col->addLayout(rowsLayout_);
    // Fills the labels once at construction, so the panel has text before the first detector
    // change or showing.
    refresh();
}

HogPanel::~HogPanel() = default;

// Counts only rows that would be visible with the panel, so reused rows that refresh has hidden
// are left out.
int HogPanel::rowCount() const {
    int n = 0;
    for (const Row& r : rows_) n += r.widget->isVisibleTo(this) ? 1 : 0;
    return n;
}

// Each new row is appended to rowsLayout_ as soon as it is built, so a row's index in rows_
// matches its position in the layout.
HogPanel::Row HogPanel::makeRow() {
    Row r;
    r.widget = new QWidget;
    r.widget->setObjectName(QStringLiteral("hogRow"));
    auto* l = new QHBoxLayout(r.widget);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    r.symbol = new QLabel;
    r.symbol->setObjectName(QStringLiteral("hogSeverity"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    r.name = new ElidedLabel;
    r.name->setObjectName(QStringLiteral("hogName"));
    r.name->setFont(VTLTheme::font(Style::caption, QFont::DemiBold));
    setColor(r.name, VTLTheme::primaryText());
    r.subtitle = makeLabel(VTLTheme::font(Style::caption2), VTLTheme::secondaryText(), "hogSubtitle");
    texts->addWidget(r.name);
    texts->addWidget(r.subtitle);
    r.average = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "hogAverage");
    r.average->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(r.symbol, 0, Qt::AlignVCenter);
    l->addLayout(texts, 1);
    l->addWidget(r.average, 0, Qt::AlignVCenter);
    rowsLayout_->addWidget(r.widget);
    return r;
}

// The count label shows the list's size even while the detector is disabled. The note appears when
// the detector is off or the list is empty, with the disabled hint taking precedence over the
// empty text.
void HogPanel::refresh() {
    const auto& detector = coordinator_.hogDetector();
    const std::vector<HogReport>& hogs = detector.hogs.value();
    setText(title_, localized(L10n::Key::hog_title));
    setText(count_, fmt::format("{}", hogs.size()));
    const bool enabled = detector.isEnabled.value();
    const bool showNote = !enabled || hogs.empty();
    note_->setVisible(showNote);
    if (showNote) setText(note_, localized(enabled ? L10n::Key::hog_empty : L10n::Key::hog_disabledHint));

    while (rows_.size() < hogs.size()) rows_.push_back(makeRow());
    // Rows beyond the current list are hidden rather than deleted. For example, with 5 rows built
    // and 2 hogs, rows 2–4 are hidden and their old texts are kept until the list grows again.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const bool used = i < hogs.size();
        row.widget->setVisible(used);
        if (!used) continue;
        const HogReport& report = hogs[i];
        const Severity s = severity(report);
        setSymbol(row.symbol, s.symbol, s.color, kSymbolSize);
        row.name->setFullText(visibleName(report.name));
        setText(row.subtitle, subtitle(report));
        setText(row.average, averageText(report));
        // The average takes the severity colour, so the symbol and the number always agree.
        setColor(row.average, s.color);
    }
}

void HogPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshes only when shown() returns true, which catches up on changes made while the panel
    // was hidden.
    if (whileShown_.shown()) refresh();
}

void HogPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    whileShown_.hidden();
}

void HogPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = VTLTheme::windowBackground();
    fill.setAlphaF(0.4f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, fill);
    QColor stroke = VTLTheme::orange();
    stroke.setAlphaF(0.25f);
    p.setPen(QPen(stroke, kBorderWidth));
    // With a 0.5 border the inset is 0.25 and the radius becomes 11.75, so the stroke follows the
    // fill's curve inside its edge.
    const qreal inset = kBorderWidth / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius - inset, kRadius - inset);
}

}  // namespace vtl
