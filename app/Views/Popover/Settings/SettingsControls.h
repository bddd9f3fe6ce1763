#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QStringList>
#include <QWidget>

namespace vtl {

// The small controls of the settings page, drawn in the popover's dark look.

// An on/off switch: a rounded track with a round knob, green when on. Checkable; a click
// flips it and emits toggled().
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr QSize kTrackSize{34, 20};
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return kTrackSize; }
    // Shows `on` without emitting toggled().
    void setOn(bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of equal segments, one of them selected (or none: index -1). A click on a segment
// emits activated() with its index; the selection itself changes only through setSelected(),
// so the control always shows the bound value.
class SegmentedControl : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 22;
    explicit SegmentedControl(QWidget* parent = nullptr);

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
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QStringList labels_;
    int selected_ = -1;
};

// A colour swatch: a rounded rectangle filled with the colour it shows; a click emits
// clicked() (the page opens the colour dialog).
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ColorSwatch(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return {36, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
};

}  // namespace vtl
