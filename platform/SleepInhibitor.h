#pragma once
// Holding off system sleep for a moment: while a lock is held, the system waits before it
// suspends (the "delay" kind of lock, bounded by the system), so that work announced by the
// will-sleep signal can finish first.
#include <memory>
#include <string_view>

namespace vtl {

class SleepInhibitor {
  public:
    // Releases the lock when destroyed.
    class Lock {
      public:
        virtual ~Lock() = default;
    };

    virtual ~SleepInhibitor() = default;
    // Main thread; never blocks. Nothing when the system offers no such lock.
    virtual std::unique_ptr<Lock> acquire(std::string_view why) = 0;
};

// Where no session manager is reachable (no system bus): there is nothing to hold.
class UnavailableSleepInhibitor final : public SleepInhibitor {
  public:
    std::unique_ptr<Lock> acquire(std::string_view) override { return nullptr; }
};

}  // namespace vtl
