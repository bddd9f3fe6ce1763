#pragma once
#include <QWidget>

#include <optional>

namespace vtl {

// A fan's speed between its limits: a track, the fill up to the current speed and a thin
// marker at the target. 8 px high; the marker stands 2 px above and below it.
class FanGauge : public QWidget {
  public:
    static constexpr int kHeight = 8;
    static constexpr int kMarkerHeight = 12;

    // Where a speed lies between a fan's limits, clamped to 0 ... 1; nothing when the span is
    // below 1 RPM (the gauge then shows its track alone).
    static std::optional<double> fraction(int value, int min, int max);

    FanGauge();
    // `current` unknown: the track without a fill.
    void setValues(std::optional<int> current, std::optional<int> target, int min, int max);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::optional<int> current_ = 0;
    std::optional<int> target_;
    int min_ = 0;
    int max_ = 0;
};

}  // namespace vtl
