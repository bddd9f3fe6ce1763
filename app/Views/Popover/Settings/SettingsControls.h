#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QSlider>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "Views/AccessibleFigure.h"

namespace vtl {

// The small controls of the settings page, drawn in the popover's dark look. A screen reader
// names each by the label whose buddy it is.

// An on/off switch: a rounded track with a round knob, green when on. Checkable; a click
// flips it and emits toggled().
class ToggleSwitch : public QAbstractButton, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr QSize kTrackSize{34, 20};
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    QSize sizeHint() const override { return kTrackSize; }
    // Shows `on` without emitting toggled().
    void setOn(bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of equal segments, one of them selected (or none: index -1). A click on a segment
// emits activated() with its index; the selection itself changes only through setSelected(),
// so the control always shows the bound value.
class SegmentedControl : public QWidget, public AccessibleSegments {
    Q_OBJECT
  public:
    static constexpr int kHeight = 22;
    explicit SegmentedControl(QWidget* parent = nullptr);

    int segmentCount() const override { return int(labels_.size()); }
    QString segmentText(int index) const override { return labels_.value(index); }
    int chosenSegment() const override { return selected_; }
    QRect segmentArea(int index) const override { return segmentRect(index).toAlignedRect(); }
    void chooseSegment(int index) override { emit activated(index); }

    void setLabels(const QStringList& labels);
    const QStringList& labels() const { return labels_; }
    void setSelected(int index);
    int selected() const { return selected_; }
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void activated(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left and Right step through the segments, Home and End take the first and the last; none
    // of them reaches the page, which would scroll the control away.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    QStringList labels_;
    int selected_ = -1;
};

// A slider over whole steps: position i shows i × `step` in the row's unit, as `text` words it.
// A screen reader reads and sets the shown value.
class StepSlider : public QSlider, public AccessibleSteps {
    Q_OBJECT
  public:
    StepSlider(double step, std::function<QString(double shown)> text, QWidget* parent = nullptr)
        : QSlider(Qt::Horizontal, parent), step_(step), text_(std::move(text)) {}
    double shownPerStep() const override { return step_; }
    QString shownText() const override { return text_(value() * step_); }

  private:
    double step_;
    std::function<QString(double)> text_;
};

// A colour swatch: a rounded rectangle filled with the colour it shows; a click emits
// clicked() (the page opens the colour dialog).
class ColorSwatch : public QAbstractButton, public AccessibleFigure {
    Q_OBJECT
  public:
    explicit ColorSwatch(QWidget* parent = nullptr);
    // Read with the colour it shows ("#FF9500").
    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleFigureDescription() const override { return color_.name(QColor::HexRgb).toUpper(); }
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return {36, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

}  // namespace vtl
