/*
 * Implements three small controls that draw themselves: an on/off switch, a row of segments and a
 * colour swatch. Each paints with antialiasing and translucent white fills, adds a 1 px accent
 * outline while it has keyboard focus, and takes focus only by Tab, so the outline appears only
 * when the keyboard brought it there. The segmented control never changes its own selection on
 * input: clicks and keys only emit activated(), and the highlight moves only when the owner calls
 * setSelected(), which also reports the choice through segmentChosen. The setters return early
 * when nothing changes.
 */
#include "Views/Popover/Settings/SettingsControls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Views/AccessibleViews.h"
#include "Views/VTLTheme.h"

namespace vtl {

// ---- ToggleSwitch ----

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // As a checkable QAbstractButton, a click flips the checked state and emits toggled();
    // paintEvent only reads isChecked().
    setCheckable(true);
    setFixedSize(kTrackSize);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a click does not take focus, so the focus outline in paintEvent shows only
    // for keyboard use.
    setFocusPolicy(Qt::TabFocus);
}

void ToggleSwitch::setOn(bool on) {
    if (isChecked() == on) return;
    // toggled() stays silent so that code mirroring a stored value into the switch does not
    // trigger a write of that same value.
    const QSignalBlocker quiet(this);
    setChecked(on);
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px focus outline on pixel centres inside the widget. At
    // 34×20 the track becomes 33×19, from 0.5 to 33.5.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = track.height() / 2;
    QColor fill = isChecked() ? VTLTheme::green() : QColor::fromRgbF(1, 1, 1, 0.16f);
    // Disabled: the same colour at 40 % of its alpha.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.4f);
    QPainterPath path;
    path.addRoundedRect(track, r, r);
    p.fillPath(path, fill);
    // The knob is 4 px smaller than the track with a 2 px margin. At 34×20: d = 15, so on it sits
    // at x = 33.5 − 2 − 15 = 16.5 and off at x = 2.5.
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.45f));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setPen(QPen(VTLTheme::accent(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
}

// ---- SegmentedControl ----

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(VTLTheme::font(VTLTheme::TextStyle::caption, QFont::Medium));
}

void SegmentedControl::setLabels(const QStringList& labels) {
    if (labels == labels_) return;
    labels_ = labels;
    updateGeometry();
    update();
}

void SegmentedControl::setSelected(int index) {
    // Any index outside the labels means none. With 3 labels, 3 or −2 both become −1.
    if (index < -1 || index >= labels_.size()) index = -1;
    if (index == selected_) return;
    selected_ = index;
    update();
    // Runs on every real change, including those made by code that mirrors a stored value, not
    // only by the user.
    segmentChosen(this);
}

QRectF SegmentedControl::segmentRect(int index) const {
    // Equal widths inside a 2 px margin. At width 164 with 3 labels, w = 53.33 and segment 1
    // starts at x = 55.33. With no labels the width is 0.
    const qreal w = labels_.isEmpty() ? 0 : (width() - 4.0) / labels_.size();
    return {2 + w * index, 2, w, height() - 4.0};
}

QSize SegmentedControl::minimumSizeHint() const {
    int widest = 0;
    for (const QString& l : labels_) widest = std::max(widest, fontMetrics().horizontalAdvance(l));
    // Every segment is as wide as the widest label plus 12, plus 4 for the margins. With 3 labels,
    // the widest 30 px: 3 × 42 + 4 = 130.
    return {int(labels_.size()) * (widest + 12) + 4, kHeight};
}

QSize SegmentedControl::sizeHint() const { return minimumSizeHint().expandedTo({160, kHeight}); }

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.08f));
    p.setFont(font());
    for (int i = 0; i < labels_.size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool selected = i == selected_;
        if (selected) {
            QPainterPath knob;
            knob.addRoundedRect(r, 5, 5);
            p.fillPath(knob, QColor::fromRgbF(1, 1, 1, 0.22f));
        } else if (i > 0 && i - 1 != selected_) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
            p.drawLine(QPointF(r.left(), r.top() + 4), QPointF(r.left(), r.bottom() - 4));
        }
        p.setPen(selected ? QColor(Qt::white) : VTLTheme::primaryText());
        p.drawText(r, Qt::AlignCenter, labels_[i]);
    }
    if (hasFocus()) {
        p.setPen(QPen(VTLTheme::accent(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The first segment whose rectangle holds the release point. A release in the 2 px margin
    // matches none and emits nothing.
    for (int i = 0; i < labels_.size(); ++i)
        if (segmentRect(i).contains(event->position())) {
            emit activated(i);
            return;
        }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int last = int(labels_.size()) - 1;
    int to = -1;
    switch (event->key()) {
        // With no selection, Left gives −1 and emits nothing, while Right gives 0. At the first or
        // last segment, the step gives −1.
        case Qt::Key_Left: to = selected_ > 0 ? selected_ - 1 : -1; break;
        case Qt::Key_Right: to = selected_ < last ? selected_ + 1 : -1; break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = last; break;
        // Other keys go to QWidget, which passes them up. The four handled keys are consumed.
        default: QWidget::keyPressEvent(event); return;
    }
    // Only asks. The highlight moves once the owner answers with setSelected().
    if (to >= 0 && to != selected_) emit activated(to);
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // After the toolkit has told a screen reader of the control: then of its chosen segment.
    QMetaObject::invokeMethod(this, [this] { segmentChosen(this); }, Qt::QueuedConnection);
}

// ---- ColorSwatch ----

ColorSwatch::ColorSwatch(QWidget* parent) : QAbstractButton(parent) {
    // Matches sizeHint(), so layouts never stretch the swatch.
    setFixedSize(36, 20);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void ColorSwatch::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Accent border while focused, otherwise a faint white one; the fill is the shown colour,
    // invalid or not.
    p.setPen(QPen(hasFocus() ? VTLTheme::accent() : QColor::fromRgbF(1, 1, 1, 0.35f), 1));
    p.setBrush(color_);
    p.drawRoundedRect(r, 5, 5);
}

}  // namespace vtl
