#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "Views/FrameClock.h"

namespace vtl {

// Moves a set of drawn lengths (bar fills, in logical pixels) to new targets over a fixed
// duration with an ease-out curve. It takes frames from its page's FrameClock only while its
// widget is on screen and something moves, and reports a frame only for the lengths that moved
// by at least one device pixel since they were last drawn, so the widget repaints just those.
// Off screen, new targets are taken at once.
class LengthAnimation : private FrameClock::Client {
  public:
    // One length that moved in a frame: drawn at `from` until now, to be drawn at `to`.
    struct Move {
        std::size_t index;
        double from;
        double to;
    };
    using OnScreen = std::function<bool()>;
    using Moved = std::function<void(const std::vector<Move>&)>;

    LengthAnimation(const FrameClock& clock, Duration duration, OnScreen onScreen, Moved moved);
    ~LengthAnimation();
    LengthAnimation(const LengthAnimation&) = delete;
    LengthAnimation& operator=(const LengthAnimation&) = delete;

    // Moves toward `targets` from where the lengths are now. `devicePixel` is one device pixel
    // in logical pixels. A new number of lengths, or a widget off screen, takes the targets at
    // once without a report. A length is drawn anew only when it moves by a whole pixel: one
    // whose target lies within a pixel of what is drawn stays drawn as it is.
    void animateTo(const std::vector<double>& targets, double devicePixel);
    // Takes `targets` at once without a report (a new size: the widget repaints as a whole).
    void jumpTo(const std::vector<double>& targets);

    std::size_t size() const { return drawn_.size(); }
    // The length to draw now: what the screen shows, so any repaint stays consistent with it.
    double drawn(std::size_t i) const { return drawn_[i]; }
    double target(std::size_t i) const { return to_[i]; }
    bool isMoving() const { return moving_; }

    // 1 - (1 - t)^2: fast at first, settling at the end.
    static double easeOut(double t);

  private:
    bool advanceFrame(TimePoint now) override;
    void settle();

    FrameClock clock_;
    Duration duration_;
    OnScreen onScreen_;
    Moved moved_;
    std::vector<double> from_;
    std::vector<double> to_;
    std::vector<double> current_;  // where the curve is at the last frame
    std::vector<double> drawn_;    // what was last reported, i.e. what the screen shows
    double devicePixel_ = 1;
    TimePoint start_{};
    bool moving_ = false;
};

}  // namespace vtl
