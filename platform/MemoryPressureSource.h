#pragma once
// The system's memory-pressure events: normal, warning and critical.
#include <functional>
#include <memory>

#include "platform/observe/Cancellable.h"

namespace vtl {

class MemoryPressureSource {
  public:
    // Event bits; one delivery may carry several.
    enum Event : unsigned { normal = 1u << 0, warning = 1u << 1, critical = 1u << 2 };
    using Handler = std::function<void(unsigned events)>;

    virtual ~MemoryPressureSource() = default;
    // Delivers level changes to `handler` on the main executor until the returned
    // subscription ends. No delivery happens after that.
    [[nodiscard]] virtual Cancellable start(Handler handler) = 0;

    // A poll taken along by a reader that reads memory on a worker anyway: read() there, then
    // deliver() back on the main executor (which hands a changed level to the handler).
    // Dropped without deliver(), it counts as a poll that found nothing.
    class Poll {
      public:
        virtual ~Poll() = default;
        virtual void read() noexcept = 0;
        virtual void deliver() = 0;
    };
    // Called by such a reader on the main executor each time it is about to read: the poll of
    // the running subscription when one is due now, else nothing. A source that polls on a
    // timer keeps that timer clear of readers that come often enough, so that they carry its
    // polls and it wakes only when they stop. Sources that are told of changes return nothing.
    virtual std::unique_ptr<Poll> takeDuePoll() { return nullptr; }
};

}  // namespace vtl
