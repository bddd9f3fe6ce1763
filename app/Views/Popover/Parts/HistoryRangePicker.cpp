/*
 * Draws four segments in a rounded track and reads the chosen range through Binding.get on every
 * query. Clicks, keys and accessible calls all go through choose, which writes through
 * Binding.set, repaints, and calls segmentChosen only when the value read back afterwards differs.
 * paintEvent records the range it drew, so sync repaints only when the bound value changed
 * elsewhere.
 */
#include "Views/Popover/Parts/HistoryRangePicker.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Views/AccessibleViews.h"
#include "Views/VTLTheme.h"

namespace vtl {

HistoryRangePicker::HistoryRangePicker(Binding selection, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // Reached by Tab only, not by a click, so a mouse choice moves no focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromLatin1(kTitle));
    setCursor(Qt::PointingHandCursor);
}

// Both lambdas hold a reference to preferences, which must outlive the binding. set copies the
// whole settings, changes one field and publishes the copy.
HistoryRangePicker::Binding HistoryRangePicker::bindingTo(Published<DisplayPreferences>& preferences) {
    return {
        [&preferences] { return preferences.value().historyRange; },
        [&preferences](Range r) {
            // Choosing the range already set publishes nothing.
            if (preferences.value().historyRange == r) return;
            DisplayPreferences next = preferences.value();
            next.historyRange = r;
            preferences.set(std::move(next));
        },
    };
}

const std::array<HistoryRangePicker::Range, 4>& HistoryRangePicker::segments() {
    // This order is the one used for painting, for arrow keys and for accessible segment indexes.
    static const std::array<Range, 4> s{Range::oneMinute, Range::fiveMinutes, Range::fifteenMinutes, Range::oneHour};
    return s;
}

std::string_view HistoryRangePicker::segmentLabel(Range range) {
    switch (range) {
        case Range::oneMinute: return "60s";
        case Range::fiveMinutes: return "5m";
        case Range::fifteenMinutes: return "15m";
        case Range::oneHour: return "1h";
    }
    // Reached only for a value outside the four listed.
    return "";
}

void HistoryRangePicker::choose(Range range) {
    const Range before = selection();
    selection_.set(range);
    update();
    // Compared after the write, since the binding may keep the old value.
    if (selection() != before) segmentChosen(this);
}

QString HistoryRangePicker::segmentText(int index) const {
    // An index outside the four segments gives an empty text.
    if (index < 0 || std::size_t(index) >= segments().size()) return {};
    const std::string_view label = segmentLabel(segments()[std::size_t(index)]);
    return QString::fromLatin1(label.data(), qsizetype(label.size()));
}

int HistoryRangePicker::chosenSegment() const {
    for (std::size_t i = 0; i < segments().size(); ++i)
        if (segments()[i] == selection()) return int(i);
    // Minus one when the bound value is none of the segments.
    return -1;
}

void HistoryRangePicker::chooseSegment(int index) {
    if (index >= 0 && std::size_t(index) < segments().size()) choose(segments()[std::size_t(index)]);
}

void HistoryRangePicker::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // After the toolkit has told a screen reader of the control: then of its chosen range.
    QMetaObject::invokeMethod(this, [this] { segmentChosen(this); }, Qt::QueuedConnection);
}

void HistoryRangePicker::sync() {
    // drawn_ is empty before the first paint, so an early sync always repaints.
    if (drawn_ != selection()) update();
}

QRectF HistoryRangePicker::segmentRect(std::size_t index) const {
    // Two pixels of inset on each side: a width of 240 gives 59 px segments, the second starting
    // at x 61.
    const qreal w = (width() - 4.0) / static_cast<qreal>(segments().size());
    return {2 + w * static_cast<qreal>(index), 2, w, height() - 4.0};
}

void HistoryRangePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.08f));
    const Range current = selection();
    // Recorded while painting, so sync compares against what is on screen.
    drawn_ = current;
    p.setFont(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::Medium));
    for (std::size_t i = 0; i < segments().size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool selected = segments()[i] == current;
        if (selected) {
            QPainterPath knob;
            knob.addRoundedRect(r, 5, 5);
            p.fillPath(knob, QColor::fromRgbF(1, 1, 1, 0.22f));
        } else if (i > 0 && segments()[i - 1] != current) {
            // A divider sits left of a segment only when neither it nor its left neighbour is
            // selected, so no line touches the knob.
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
            p.drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.left(), r.bottom() - 4));
        }
        // White on the knob; theme text elsewhere.
        p.setPen(selected ? QColor(Qt::white) : VTLTheme::primaryText());
        p.drawText(
            r, Qt::AlignCenter,
            QString::fromLatin1(segmentLabel(segments()[i]).data(), qsizetype(segmentLabel(segments()[i]).size())));
    }
    // Focus is drawn as an accent ring just inside the track's edge.
    if (hasFocus()) {
        p.setPen(QPen(VTLTheme::accent(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
}

void HistoryRangePicker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (std::size_t i = 0; i < segments().size(); ++i) {
        // A release on the two-pixel border, outside every segment, chooses nothing.
        if (segmentRect(i).contains(event->position())) {
            choose(segments()[i]);
            return;
        }
    }
}

void HistoryRangePicker::keyPressEvent(QKeyEvent* event) {
    const auto& s = segments();
    // at ends at s.size() when the bound range is none of the segments: Left and Right then do
    // nothing, while Home and End still choose.
    std::size_t at = 0;
    while (at < s.size() && s[at] != selection()) ++at;
    switch (event->key()) {
        case Qt::Key_Left:
            if (at > 0 && at < s.size()) choose(s[at - 1]);
            break;
        case Qt::Key_Right:
            if (at + 1 < s.size()) choose(s[at + 1]);
            break;
        case Qt::Key_Home: choose(s.front()); break;
        case Qt::Key_End: choose(s.back()); break;
        // Other keys go to the base class.
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace vtl
