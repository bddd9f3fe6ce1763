/*
 * Builds and paints the memory-pressure banner in one of two layouts fixed by Kind. The overview
 * has a single title line and a hidden process list. The memory page has a title with an advice
 * line beneath it. The constructor ends with setLevel, which from then on rewrites the symbol,
 * texts and button on each call. setTargets fills the overview list from a pool of rows.
 * paintEvent tints the background from the stored level and kind.
 */
#include "Views/Popover/Parts/PressureBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Models/Format.h"
#include "Views/Popover/Parts/ElidedLabel.h"
#include "Views/Popover/Parts/PageParts.h"
#include "Views/Popover/Parts/ProminentButton.h"
#include "Views/VTLTheme.h"
#include "Views/VisibleName.h"

namespace vtl {

using namespace page;
using Style = VTLTheme::TextStyle;
using Pressure = MemoryStats::Pressure;

namespace {
// The overview banner is tighter: 10 px inner margin and 8 px corner radius, against 12 and 12 on
// the memory page.
int inset(PressureBanner::Kind kind) { return kind == PressureBanner::Kind::overview ? 10 : 12; }
qreal radius(PressureBanner::Kind kind) { return kind == PressureBanner::Kind::overview ? 8 : 12; }
}  // namespace

const char* PressureBanner::symbolName(Pressure level) {
    // Only critical gets the filled triangle; warning and normal share the circle.
    return level == Pressure::critical ? "exclamationmark.triangle.fill" : "exclamationmark.circle";
}

QColor PressureBanner::tint(Pressure level) {
    switch (level) {
        case Pressure::normal: return VTLTheme::green();
        case Pressure::warning: return VTLTheme::orange();
        case Pressure::critical: return VTLTheme::red();
    }
    return VTLTheme::orange();
}

std::string PressureBanner::title(Pressure level) {
    const L10n::Key status = level == Pressure::critical  ? L10n::Key::memory_statusCritical
                             : level == Pressure::warning ? L10n::Key::memory_statusWarning
                                                          : L10n::Key::memory_statusNormal;
    // Joins two catalogue texts with ": ", so the result follows the interface language; normal
    // maps to the statusNormal text.
    return localized(L10n::Key::memory_pressureTitle) + ": " + localized(status);
}

PressureBanner::PressureBanner(Kind kind, std::function<void()> onRelieve, QWidget* parent)
    : QWidget(parent), kind_(kind) {
    setObjectName(QStringLiteral("pressureBanner"));
    const int m = inset(kind);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(m, m, m, m);
    outer->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(kind == Kind::overview ? 8 : 10);
    symbol_ = new QLabel;
    symbol_->setObjectName(QStringLiteral("pressureSymbol"));
    title_ = makeLabel(VTLTheme::font(Style::subheadline, QFont::DemiBold), VTLTheme::primaryText(), "pressureTitle");
    title_->setWordWrap(true);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    // Only the memory page stacks title over advice in a 2 px column; the overview gives the lone
    // title the stretch, keeping the button at the trailing edge.
    if (kind == Kind::memoryPage) {
        QBoxLayout* texts = nullptr;
        QWidget* col = column(2, &texts);
        texts->addWidget(title_);
        advice_ = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "pressureAdvice");
        advice_->setWordWrap(true);
        texts->addWidget(advice_);
        row->addWidget(col, 1, Qt::AlignVCenter);
    } else {
        row->addWidget(title_, 1, Qt::AlignVCenter);
    }
    button_ = new ProminentButton;
    button_->setObjectName(QStringLiteral("reliefButton"));
    // The callback moves into the slot; an empty function makes a click do nothing.
    connect(button_, &QAbstractButton::clicked, this, [relieve = std::move(onRelieve)] {
        if (relieve) relieve();
    });
    row->addWidget(button_, 0, Qt::AlignVCenter);
    outer->addLayout(row);

    // The process block exists only on the overview; elsewhere targets_, targetsHeader_ and
    // targetRows_ stay null, which setLevel and setTargets check. It starts hidden until a
    // non-empty list arrives.
    if (kind == Kind::overview) {
        QBoxLayout* l = nullptr;
        targets_ = column(4, &l);
        targets_->setObjectName(QStringLiteral("cleanupTargets"));
        targetsHeader_ = makeLabel(VTLTheme::font(Style::caption2, QFont::DemiBold), VTLTheme::secondaryText(),
                                   "cleanupTargetsHeader");
        l->addWidget(targetsHeader_);
        targetRows_ = new QVBoxLayout;
        targetRows_->setContentsMargins(0, 0, 0, 0);
        targetRows_->setSpacing(4);
        l->addLayout(targetRows_);
        targets_->hide();
        outer->addWidget(targets_);
    }
    // Fills symbol, texts and button before first show; level_ starts at normal, so this counts as
    // a change and schedules a repaint.
    setLevel(Pressure::warning);
}

void PressureBanner::setLevel(Pressure level) {
    // Texts are rewritten on every call so a language switch shows even at the same level; only a
    // level change needs a repaint, since paintEvent tints from level_.
    const bool changed = level != level_;
    level_ = level;
    setSymbol(symbol_, symbolName(level), tint(level), 16);
    setText(title_, title(level));
    if (advice_)
        setText(advice_, localized(level == Pressure::critical ? L10n::Key::memory_pressureCritical
                                                               : L10n::Key::memory_pressureWarning));
    button_->setLabel(localized(L10n::Key::memory_purgeButton));
    if (targetsHeader_) setSectionHeader(targetsHeader_, localized(L10n::Key::memory_topConsumers));
    if (changed) update();
}

void PressureBanner::setTargets(const std::vector<ProcessSnapshot>& targets) {
    if (!targets_) return;
    targets_->setVisible(!targets.empty());
    // Rows are pooled: built only when the list is longer than any before, surplus ones hidden,
    // not deleted. For 5 rows and 3 targets, rows 3 and 4 hide.
    while (rows_.size() < targets.size()) {
        TargetRow r;
        r.widget = new QWidget;
        r.widget->setObjectName(QStringLiteral("cleanupTarget"));
        auto* l = new QHBoxLayout(r.widget);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        r.name = new ElidedLabel;
        r.name->setObjectName(QStringLiteral("targetName"));
        r.name->setFont(VTLTheme::font(Style::caption));
        setColor(r.name, VTLTheme::primaryText());
        r.size = makeLabel(VTLTheme::font(Style::caption), VTLTheme::secondaryText(), "targetSize");
        l->addWidget(r.name, 1);
        l->addWidget(r.size, 0);
        targetRows_->addWidget(r.widget);
        rows_.push_back(r);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const bool used = i < targets.size();
        rows_[i].widget->setVisible(used);
        if (!used) continue;
        rows_[i].name->setFullText(visibleName(targets[i].name));
        setText(rows_[i].size, format::megabytes(targets[i].residentMemoryBytes));
    }
}

void PressureBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = tint(level_);
    QColor fill = c;
    fill.setAlphaF(0.10f);
    QColor border = c;
    border.setAlphaF(0.35f);
    const qreal r = radius(kind_);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(shape, fill);
    p.setPen(QPen(border, 1));
    // The 1 px pen sits half a pixel inside the edge, radius reduced to match, so the stroke stays
    // inside the widget and follows the fill's curve.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);
}

}  // namespace vtl
