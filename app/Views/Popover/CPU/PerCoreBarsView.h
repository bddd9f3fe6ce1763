#pragma once
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

#include "Views/AccessibleFigure.h"
#include "Views/LengthAnimation.h"

namespace vtl {

class FrameClock;

// The load of every core of one cluster: a header with the symbol, the title and the core
// count, then one labelled thin bar per core ("P0", "P1", ...). New values slide the bars to
// their length (ease-out) on the frames of the page's FrameClock. The group is one widget that
// repaints only what changed: the moved part of each bar, and a row's percent when its text
// changes.
class PerCoreBarsView : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr qreal kSpacing = 6;  // header to rows, and inside the header
    static constexpr qreal kRowSpacing = 4;
    static constexpr qreal kColumnSpacing = 8;
    static constexpr qreal kLabelWidth = 26;
    static constexpr qreal kPercentWidth = 38;
    static constexpr qreal kBarHeight = 6;
    static constexpr qreal kBarRadius = 3;
    static constexpr qreal kMinimumFill = 2;
    static constexpr int kAnimationMs = 200;

    PerCoreBarsView(const FrameClock& frames, std::string title, std::string symbol, std::vector<double> values,
                    std::string labelPrefix, QColor tint, QWidget* parent = nullptr);

    const std::string& title() const { return title_; }
    const std::vector<double>& values() const { return values_; }
    const std::string& labelPrefix() const { return labelPrefix_; }
    void setValues(std::vector<double> values);
    void setTitle(std::string title);

    // "8 Cores".
    static std::string coreCountText(std::size_t count);
    // The row label of core `index`: the prefix and the zero-based index.
    static std::string rowLabel(const std::string& prefix, std::size_t index);
    // The fill's length for `value` in a bar `width` wide: clamped to 0...1, at least 2.
    static qreal fillWidth(double value, qreal width);

    // Where the bar of every row lies (widget coordinates), for the current size.
    QRectF barRect(std::size_t row) const;
    // The fill's length being drawn now in row `row`.
    qreal displayedFillWidth(std::size_t row) const { return fills_.drawn(row); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override {
        return {int(kLabelWidth + kPercentWidth + 2 * kColumnSpacing) + 20, sizeHint().height()};
    }

    // Named by its title; each core read as its row shows it ("P0 42%, P1 13%").
    QAccessible::Role accessibleRole() const override { return QAccessible::Chart; }
    QString accessibleFigureName() const override { return QString::fromStdString(title_); }
    QString accessibleFigureDescription() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    qreal headerHeight() const { return headerHeight_; }
    qreal rowHeight() const { return rowHeight_; }
    QRectF rowRect(std::size_t row) const;
    QRectF percentRect(std::size_t row) const;
    std::vector<double> targets() const;
    void repaintMoves(const std::vector<LengthAnimation::Move>& moves);

    std::string title_;
    std::string symbol_;
    std::vector<double> values_;
    std::string labelPrefix_;
    QColor tint_;
    // The fonts and the heights that follow from them, looked up once.
    QFont titleFont_, countFont_, labelFont_, digitsFont_;
    qreal headerHeight_ = 0;
    qreal rowHeight_ = 0;
    LengthAnimation fills_;
};

}  // namespace vtl
