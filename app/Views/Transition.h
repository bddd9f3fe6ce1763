#pragma once
#include <functional>

#include "Views/FrameClock.h"

namespace vtl {

// A change shown as a whole over a fixed duration, such as a fade: on each frame of the page's
// FrameClock it calls `frame` with the eased progress from 0 to 1, the last time with 1.
class Transition final : private FrameClock::Client {
  public:
    using Curve = double (*)(double);
    using Frame = std::function<void(double progress)>;

    Transition(const FrameClock& clock, Duration duration, Curve curve, Frame frame);
    ~Transition();
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    // Runs from 0; the first frame comes with the clock's next one.
    void start();
    // Runs the last frame now, if it has not run yet.
    void finish();
    bool isRunning() const { return running_; }

    // Slow at both ends: 2t^2 up to the middle, mirrored after it.
    static double easeInOut(double t);

  private:
    bool advanceFrame(TimePoint now) override;

    FrameClock clock_;
    Duration duration_;
    Curve curve_;
    Frame frame_;
    TimePoint start_{};
    bool running_ = false;
};

}  // namespace vtl
