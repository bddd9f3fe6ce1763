#pragma once
// Waiting for what virtual time does not drive (the real kernel, a child process, a real event
// loop): `condition` is looked at, then `step` lets things move on, until the condition holds
// or the deadline passes. Our own timing is tested in virtual time instead.
#include <chrono>
#include <thread>

namespace vtl::testing {

// The step between two looks when nothing needs to be driven: a short pause.
inline void briefPause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// True as soon as `condition()` holds; false when it still does not at `deadline`.
template <class Condition, class Step = void (*)()>
bool waitFor(Condition&& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10),
             Step&& step = briefPause) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        step();
    }
}

}  // namespace vtl::testing
