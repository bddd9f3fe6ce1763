#pragma once
#include <QColor>
#include <QWidget>

#include "Views/AccessibleFigure.h"
#include "Views/LengthAnimation.h"

namespace vtl {

class FrameClock;

// A fraction from 0 to 1 as a fill over a faint rounded track; NaN (unknown) leaves the track empty. It fills the size its container
// gives it; callers fix the height. A new value slides the fill to its length (ease-out), on the
// frames of the page's FrameClock.
class UsageBar : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr qreal kRadius = 3;
    static constexpr qreal kMinimumFill = 2;
    static constexpr int kAnimationMs = 250;

    explicit UsageBar(const FrameClock& frames, double value = 0, QColor tint = Qt::white, QWidget* parent = nullptr);

    double value() const { return value_; }
    const QColor& tint() const { return tint_; }
    void setValue(double value);
    void setTint(const QColor& tint);

    // The fill's length for `value` in a bar `width` wide: the value's share of the width,
    // clamped to the width, never below 2; none for a value that is not a number (unknown).
    static qreal fillWidth(double value, qreal width);
    // The fill's length being drawn now (it differs from fillWidth() while the fill moves).
    qreal displayedFillWidth() const;

    QSize sizeHint() const override { return {100, 6}; }

    // Read as its percentage ("42%"), or the dash while the value is unknown.
    QAccessible::Role accessibleRole() const override { return QAccessible::ProgressBar; }
    QString accessibleFigureName() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    double value_;
    QColor tint_;
    LengthAnimation fill_;
};

}  // namespace vtl
