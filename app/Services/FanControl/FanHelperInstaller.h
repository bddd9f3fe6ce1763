#pragma once
// The application's handle on the privileged fan helper: whether it is registered with the
// service manager, waiting for the user to log in again, enabled (it answered a ping) or in
// error; its registration; and the one connection over which fan writes travel. Connecting,
// pinging, asking for the status and sending all run on the installer's own queue, never on
// the main thread; what they learn hops back to the main thread. Every request has a deadline:
// a helper that holds its connection but answers nothing in time is not answering.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/FanControl/FanHelperConnection.h"
#include "platform/Log.h"
#include "platform/Runtime.h"
#include "platform/ServiceRegistration.h"
#include "platform/async/SelfAnchor.h"
#include "platform/async/SerialQueue.h"
#include "platform/observe/Cancellable.h"
#include "platform/observe/Published.h"
#include "platform/observe/Subject.h"
#include "shared/FanControlXPCCodec.h"

namespace vtl {

class FanHelperInstaller {
  public:
    enum class State { notRegistered, requiresApproval, enabled, error };
    // The case name.
    static std::string_view stateName(State s);
    static std::optional<State> stateFromName(std::string_view name);

    // How often an enabled helper that cannot be reached is tried again before the installer
    // reports it as not answering (a restart takes about a second).
    static constexpr int kReconnectAttempts = 5;
    static constexpr Duration kReconnectDelay = std::chrono::seconds(1);
    // How long a request waits for its answer. The helper answers at once (its writes take
    // milliseconds), so one that says nothing this long is stopped or stuck.
    static constexpr Duration kRequestDeadline = std::chrono::seconds(3);
    // How often a followed helper that cannot act is looked at again.
    static constexpr Duration kFollowInterval = std::chrono::seconds(2);

    // Why a request got no answer from the helper.
    struct RequestFailure {
        // The helper holds the connection but said nothing in time; else the connection was
        // lost or the reply did not decode.
        bool unanswered = false;
        std::string text;
    };

    // `connector` empty: the helper is reached without a socket (the simulated Mac's SMC takes
    // privileged writes itself), and an enabled registration is all there is to know.
    FanHelperInstaller(Runtime& rt, ServiceRegistration& registration, FanHelperConnector connector);
    // Destroy it while no work of its queue runs (the worker pool is idle).
    ~FanHelperInstaller();
    FanHelperInstaller(const FanHelperInstaller&) = delete;
    FanHelperInstaller& operator=(const FanHelperInstaller&) = delete;

    Published<State> state{State::notRegistered};
    // The last failed registration's reason; cleared by a successful one.
    Published<std::optional<FanHelperProblem>> lastError;
    // Why fan control is unavailable in the current state, when the user needs to be told
    // (no service manager, the helper not installed or failed, not answering); else nothing.
    Published<std::optional<FanHelperProblem>> detail;
    Published<bool> isRegistering{false};

    // Reads the registration and reaches the helper; the outcome is published later.
    void refresh();
    // Asks the service manager (and the user, for an administrator's password) to enable the
    // helper, then refreshes. There is no way back from here.
    void registerHelper();

    bool reachesHelperOverSocket() const { return static_cast<bool>(connector_); }
    // Main thread: whether a connection answered the helper's ping and is still open.
    bool isConnected() const { return connected_; }
    // Main thread: whether the open connection's helper let a request pass its deadline and
    // has not answered anything since. It still reads, in order, what it is sent once it runs
    // again, so requests are still sent to it.
    bool isSilent() const { return silent_; }
    // Main thread: while the returned handle lives (the card is on screen), a helper that
    // cannot act now is looked at again every kFollowInterval, however long it stays away.
    Cancellable follow();
    // The helper's lease, as it reported it (the shared default until it answered).
    Duration lease() const { return lease_; }

    // Hands `call` a proxy on the installer's queue. False, and nothing is sent, while no
    // connection is open. Each request gets its reply or, instead, one call of `onError`: the
    // connection was lost (on the connection's thread or the queue's), or kRequestDeadline
    // passed without an answer (on the main thread).
    bool send(std::function<void(FanControlXPC&)> call, std::function<void(RequestFailure)> onError);
    // Asks the helper to return every fan to automatic control and waits for its reply up to
    // `timeout` on the calling thread: for quitting, when the main loop has already ended.
    std::optional<FanControlResult> restoreAutoAndWait(Duration timeout);
    // What the helper holds under manual control: fans by number, and the records of fans it
    // forced that it cannot place now (no chip, or several, match them), by the records' names.
    struct Forced {
        std::set<int> fans;
        std::vector<std::string> records;
        bool operator==(const Forced&) const = default;
    };
    // Asks the helper what it holds under manual control; `done` runs on the main thread with
    // it, or with nothing when no connection is open or no answer came.
    void askForcedFans(std::function<void(std::optional<Forced>)> done);
    // The fans a status reply lists under "forcedFans" ("0,1"); nothing without a readable list.
    static std::optional<std::set<int>> forcedFansOf(const std::map<std::string, std::string>& status);
    // The records a status reply lists under "forcedRecords" (names joined by commas, the last
    // perhaps "+3 more" for those that did not fit); none from a helper that keeps no records.
    static std::vector<std::string> forcedRecordsOf(const std::map<std::string, std::string>& status);
    // How a person tells which fan a record is: its chip's name where the record shows it
    // unmistakably, and the attribute ("it87 pwm1", "hwmon3 pwm2", "pwm1"); "+3" for records
    // the status did not name, "…" for an entry that names no attribute. A chip's speed target
    // kept beside its mode is the same fan: listed once.
    static std::vector<std::string> forcedRecordLabels(const std::vector<std::string>& records);

    // Main thread: the open connection closed (the helper stopped or restarted).
    Publisher<std::monostate> connectionLost() const { return connectionLost_.publisher(); }

  private:
    struct Link;
    struct Outcome;
    class Deadlined;
    using WeakAnchor = SelfAnchor<FanHelperInstaller>::Weak;

    void apply(const Outcome& o);
    void onConnectionClosed();
    void scheduleCheck(Duration delay);
    // A request passed its deadline unanswered on the open connection.
    void heardNothing();
    // An answer came after its request's deadline: the helper runs again.
    void answeredLate();

    Runtime& rt_;
    Logger log_;
    FanHelperConnector connector_;
    std::shared_ptr<Link> link_;
    SerialQueue queue_;
    bool connected_ = false;
    bool silent_ = false;
    Duration lease_;
    int unreachableCount_ = 0;
    int followers_ = 0;
    std::optional<TimerId> checkTimer_;
    Subject<std::monostate> connectionLost_;
    SelfAnchor<FanHelperInstaller> self_{this};
};

}  // namespace vtl
