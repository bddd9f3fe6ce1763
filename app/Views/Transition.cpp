/*
 * Runs a Transition against a FrameClock: start registers it, each clock frame passes the eased
 * fraction of elapsed time to the frame callback, and the end, or finish, passes exactly 1.
 */
#include "Views/Transition.h"

#include <algorithm>

namespace vtl {

Transition::Transition(const FrameClock& clock, Duration duration, Curve curve, Frame frame)
    : clock_(clock), duration_(duration), curve_(curve), frame_(std::move(frame)) {}

Transition::~Transition() { clock_.stop(*this); }

double Transition::easeInOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

void Transition::start() {
    start_ = clock_.now();
    running_ = true;
    clock_.start(*this);
}

void Transition::finish() {
    if (!running_) return;
    running_ = false;
    clock_.stop(*this);
    frame_(1.0);
}

bool Transition::advanceFrame(TimePoint now) {
    if (!running_) return false;
    // A zero duration gives t = 1, so the first frame ends the run without dividing by zero.
    const double t = duration_.count() > 0 ? toSeconds(now - start_) / toSeconds(duration_) : 1.0;
    if (t >= 1) {
        running_ = false;
        frame_(1.0);
        return false;
    }
    frame_(curve_(t));
    return running_;
}

}  // namespace vtl
