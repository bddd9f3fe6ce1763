#pragma once
// The privileged fan helper as a service of the system's service manager: whether it is
// installed, enabled or failed, and its registration, which asks for an administrator's
// consent.
#include <functional>
#include <optional>
#include <string>

namespace vtl {

class ServiceRegistration {
  public:
    enum class UnitState {
        notInstalled,  // no unit of the helper on this system
        disabled,      // installed, not enabled
        enabled,       // enabled; the helper runs or is being restarted
        failed,        // enabled, but the service manager gave up on it
        unavailable,   // no service manager to ask
    };
    struct Status {
        UnitState state = UnitState::unavailable;
        // Why, for the states the user must be told about (failed, unavailable).
        std::string detail;
    };

    virtual ~ServiceRegistration() = default;
    // May read files and ask the service manager: call it from a worker thread.
    virtual Status status() = 0;
    // Whether this process, as it was started, may talk to the helper (on Linux: root or a
    // member of the helper's group in this login). False right after registration, until the
    // user logs in again.
    virtual bool clientAccessGranted() = 0;
    // Enables the helper and grants this user access, asking for an administrator's password
    // without waiting for it here. `done` runs on the main thread (possibly before this
    // returns) with nothing on success, else the reason.
    virtual void registerService(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace vtl
