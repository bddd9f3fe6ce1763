#pragma once
#include <chrono>
#include <memory>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/Executor.h"

namespace vtl {

// The frame pace of a page's animations: one timer on the main executor, at most 30 frames a
// second, armed only while some animation still moves. Every animation of a page advances in
// the same frame, so their repaints reach the screen in one flush. Time comes from the
// continuous clock, so tests run animations in virtual time.
//
// A FrameClock is a handle: copies share one pace, and it lasts as long as any copy, so a page
// and the widgets it owns may end in any order.
class FrameClock {
  public:
    static constexpr Duration kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

    class Client {
      public:
        // Advances to `now`; false when the client needs no further frame.
        virtual bool advanceFrame(TimePoint now) = 0;

      protected:
        ~Client() = default;
    };

    FrameClock(Executor& main, const Clock& clock);

    TimePoint now() const { return state_->clock.continuousNow(); }
    // Gives `client` frames until it returns false or is stopped. Starting a running client
    // changes nothing.
    void start(Client& client) const;
    void stop(Client& client) const;
    bool isRunning() const { return !state_->clients.empty(); }

  private:
    struct State {
        State(Executor& m, const Clock& c) : main(m), clock(c) {}
        ~State();
        Executor& main;
        const Clock& clock;
        std::vector<Client*> clients;
        TimerId timer = 0;
        bool armed = false;
    };
    static void arm(const std::shared_ptr<State>& state);
    static void frame(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vtl
