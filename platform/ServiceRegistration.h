#pragma once
// The privileged fan helper as a service of the system's service manager: whether it is
// installed, enabled or failed, and its registration, which asks for an administrator's
// consent.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vtl {

// Why the fan helper cannot be used or was not registered. The application words it for the
// user in the interface language.
struct FanHelperProblem {
    enum class Kind {
        noServiceManager,   // no systemd to ask
        notInstalled,       // no unit, binary or root step of the helper on this system
        failedToStart,      // `detail`: the unit's name, for the journal
        filesNotProtected,  // the helper's files are not root-owned and root-only-writable
        cancelled,          // the administrator's password was not given
        notAuthorized,      // the administrator refused
        groupNotJoined,     // the user could not be added to the helper's group
        notEnabled,         // systemd could not enable the unit
        enableFailed,       // anything else; `detail` says what
        wrongPeer,          // the socket is served by someone other than the system
        notAnswering,       // enabled and reached, but not answering
        stopped,            // enabled, but nothing listens on its socket
    };
    Kind kind = Kind::enableFailed;
    std::string detail;

    // The case name, for logs.
    static constexpr std::string_view kindName(Kind kind) {
        switch (kind) {
            case Kind::noServiceManager: return "noServiceManager";
            case Kind::notInstalled: return "notInstalled";
            case Kind::failedToStart: return "failedToStart";
            case Kind::filesNotProtected: return "filesNotProtected";
            case Kind::cancelled: return "cancelled";
            case Kind::notAuthorized: return "notAuthorized";
            case Kind::groupNotJoined: return "groupNotJoined";
            case Kind::notEnabled: return "notEnabled";
            case Kind::enableFailed: return "enableFailed";
            case Kind::wrongPeer: return "wrongPeer";
            case Kind::notAnswering: return "notAnswering";
            case Kind::stopped: return "stopped";
        }
        return "unknown";
    }
    bool operator==(const FanHelperProblem&) const = default;
};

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
        // Why, for the states the user must be told about (not installed, failed, unavailable).
        std::optional<FanHelperProblem> problem;
    };

    virtual ~ServiceRegistration() = default;
    // May read files and ask the service manager: call it from a worker thread.
    virtual Status status() = 0;
    // Whether this process, as it was started, may talk to the helper (on Linux: root or a
    // member of the helper's group in this login). False right after registration, until the
    // user logs in again.
    virtual bool clientAccessGranted() = 0;
    // Enables the helper and grants this user access, asking for an administrator's password
    // without waiting for it here. May look at files: call it from a worker thread, like
    // status(). `done` runs on the calling thread before this returns, or later on the main
    // thread, with nothing on success, else the reason.
    virtual void registerService(std::function<void(std::optional<FanHelperProblem>)> done) = 0;
};

}  // namespace vtl
