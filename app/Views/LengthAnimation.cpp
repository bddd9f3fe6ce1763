#include "Views/LengthAnimation.h"

#include <algorithm>
#include <cmath>

namespace vtl {

LengthAnimation::LengthAnimation(const FrameClock& clock, Duration duration, OnScreen onScreen, Moved moved)
    : clock_(clock), duration_(duration), onScreen_(std::move(onScreen)), moved_(std::move(moved)) {}

LengthAnimation::~LengthAnimation() { clock_.stop(*this); }

double LengthAnimation::easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - (1 - t) * (1 - t);
}

void LengthAnimation::jumpTo(const std::vector<double>& targets) {
    to_ = targets;
    settle();
}

void LengthAnimation::settle() {
    from_ = current_ = drawn_ = to_;
    if (moving_) clock_.stop(*this);
    moving_ = false;
}

void LengthAnimation::animateTo(const std::vector<double>& targets, double devicePixel) {
    if (targets.size() != drawn_.size() || !onScreen_()) {
        jumpTo(targets);
        return;
    }
    devicePixel_ = devicePixel > 0 ? devicePixel : 1;
    bool visible = false;
    for (std::size_t i = 0; i < targets.size(); ++i)
        visible = visible || std::abs(targets[i] - drawn_[i]) >= devicePixel_;
    to_ = targets;
    if (!visible) {
        // Nothing would move by a whole pixel: no frame, and what is drawn stays as it is.
        current_ = drawn_;
        if (moving_) clock_.stop(*this);
        moving_ = false;
        return;
    }
    from_ = current_;
    start_ = clock_.now();
    moving_ = true;
    clock_.start(*this);
}

bool LengthAnimation::advanceFrame(TimePoint now) {
    if (!moving_) return false;
    if (!onScreen_()) {
        // Scrolled away or hidden: whatever shows it next paints the end state.
        from_ = current_ = drawn_ = to_;
        moving_ = false;
        return false;
    }
    const double t = duration_.count() > 0 ? toSeconds(now - start_) / toSeconds(duration_) : 1.0;
    const bool done = t >= 1;
    const double e = easeOut(t);
    std::vector<Move> moves;
    for (std::size_t i = 0; i < to_.size(); ++i) {
        current_[i] = done ? to_[i] : from_[i] + (to_[i] - from_[i]) * e;
        // A step of less than a pixel is not drawn; `drawn_` always holds what the screen shows.
        if (std::abs(current_[i] - drawn_[i]) >= devicePixel_) {
            moves.push_back({i, drawn_[i], current_[i]});
            drawn_[i] = current_[i];
        }
    }
    if (done) moving_ = false;
    if (!moves.empty()) moved_(moves);
    return moving_;
}

}  // namespace vtl
