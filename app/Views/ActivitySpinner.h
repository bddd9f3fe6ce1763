#pragma once
#include <QBasicTimer>
#include <QWidget>

namespace vtl {

// A small indeterminate progress indicator: a ring of dots whose bright dot steps round. It
// steps eight times a second and only while it is on screen, repainting just itself.
class ActivitySpinner : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDots = 8;
    static constexpr int kStepMs = 125;

    explicit ActivitySpinner(int size = 14, QWidget* parent = nullptr);

    bool isSpinning() const { return timer_.isActive(); }
    int step() const { return step_; }
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    int size_;
    int step_ = 0;
    QBasicTimer timer_;
};

}  // namespace vtl
