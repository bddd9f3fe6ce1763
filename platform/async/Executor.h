#pragma once
#include <cstdint>
#include <functional>

#include "platform/async/Clock.h"

namespace vtl {

using TimerId = std::uint64_t;

// The main thread. Everything posted runs there, one at a time, in order.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` once `delay` has passed on the continuous clock.
    virtual TimerId postAfter(Duration delay, std::function<void()> work) = 0;
    virtual void cancel(TimerId id) = 0;
};

}  // namespace vtl
