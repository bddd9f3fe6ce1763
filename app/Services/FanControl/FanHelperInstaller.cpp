#include "Services/FanControl/FanHelperInstaller.h"

#include <charconv>
#include <future>

#include "shared/FanControlConstants.h"

namespace vtl {

// What the queue side owns: the registration it asks and the open connection.
struct FanHelperInstaller::Link {
    ServiceRegistration* registration = nullptr;
    FanHelperConnector connector;
    std::shared_ptr<FanHelperConnection> connection;  // queue only
};

// What one refresh learned, carried to the main thread.
struct FanHelperInstaller::Outcome {
    ServiceRegistration::Status unit;
    bool accessGranted = false;
    std::optional<FanHelperConnectFailure> connectFailure;
    bool opened = false;    // a connection to the helper's socket was open
    bool answered = false;  // the helper answered the ping on a fresh or open connection
    std::optional<Duration> lease;
};

namespace {

std::optional<Duration> leaseOf(const std::map<std::string, std::string>& status) {
    auto it = status.find("leaseSeconds");
    if (it == status.end()) return std::nullopt;
    double s = 0;
    auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), s);
    if (ec != std::errc() || p != it->second.data() + it->second.size() || !(s > 0) || s > 86400) return std::nullopt;
    return seconds(s);
}

}  // namespace

std::string_view FanHelperInstaller::stateName(State s) {
    switch (s) {
        case State::notRegistered: return "notRegistered";
        case State::requiresApproval: return "requiresApproval";
        case State::enabled: return "enabled";
        case State::error: return "error";
    }
    return "error";
}

std::optional<FanHelperInstaller::State> FanHelperInstaller::stateFromName(std::string_view name) {
    for (State s : {State::notRegistered, State::requiresApproval, State::enabled, State::error})
        if (stateName(s) == name) return s;
    return std::nullopt;
}

FanHelperInstaller::FanHelperInstaller(Runtime& rt, ServiceRegistration& registration, FanHelperConnector connector)
    : rt_(rt),
      log_(rt.log.category("FanHelperInstaller")),
      connector_(connector),
      link_(std::make_shared<Link>()),
      queue_(rt.workers, rt.main, "com.vantorel.app.fanhelper"),
      lease_(std::chrono::seconds(FanControlConstants::leaseSeconds)) {
    link_->registration = &registration;
    link_->connector = std::move(connector);
}

FanHelperInstaller::~FanHelperInstaller() {
    self_.reset();
    if (reconnectTimer_) rt_.main.cancel(*reconnectTimer_);
    link_->connection.reset();
}

void FanHelperInstaller::refresh() {
    std::shared_ptr<Link> link = link_;
    WeakAnchor weak = self_.weak();
    Executor* main = &rt_.main;
    auto deliver = [weak, main](Outcome o) {
        main->post([weak, o = std::move(o)] {
            if (auto* self = weak.get()) self->apply(o);
        });
    };
    queue_.async([link, weak, main, deliver] {
        Outcome o;
        o.unit = link->registration->status();
        o.accessGranted = link->registration->clientAccessGranted();
        if (o.unit.state != ServiceRegistration::UnitState::enabled || !o.accessGranted || !link->connector)
            return deliver(std::move(o));
        if (!link->connection || !link->connection->isValid()) {
            FanHelperConnectFailure failure;
            link->connection = link->connector(&failure);
            if (!link->connection) {
                o.connectFailure = failure;
                return deliver(std::move(o));
            }
            // Runs on the connection's thread: only hop to the main thread from here.
            link->connection->setInvalidationHandler([weak, main] {
                main->post([weak] {
                    if (auto* self = weak.get()) self->onConnectionClosed();
                });
            });
        }
        o.opened = true;
        auto lost = [deliver, o](std::string why) mutable {
            o.connectFailure = FanHelperConnectFailure{FanHelperConnectFailure::Kind::unreachable, std::move(why)};
            deliver(std::move(o));
        };
        // A ping answers for the helper; its status tells the lease it was started with.
        std::shared_ptr<FanControlXPC> statusProxy = link->connection->proxy([deliver, o](std::string) mutable {
            o.answered = true;
            deliver(std::move(o));
        });
        link->connection->proxy(lost)->ping([deliver, o, statusProxy](std::string) mutable {
            o.answered = true;
            statusProxy->status([deliver, o](std::map<std::string, std::string> status) mutable {
                o.lease = leaseOf(status);
                deliver(std::move(o));
            });
        });
    });
}

void FanHelperInstaller::apply(const Outcome& o) {
    using Unit = ServiceRegistration::UnitState;
    switch (o.unit.state) {
        case Unit::unavailable:
        case Unit::failed:
            detail.set(o.unit.problem);
            state.send(State::error);
            return;
        case Unit::notInstalled:
        case Unit::disabled:
            detail.set(o.unit.problem);
            state.send(State::notRegistered);
            return;
        case Unit::enabled: break;
    }
    if (!connector_) {
        detail.set(std::nullopt);
        state.send(State::enabled);
        return;
    }
    // Enabled, but this login does not carry the helper's group yet.
    if (!o.accessGranted ||
        (o.connectFailure && o.connectFailure->kind == FanHelperConnectFailure::Kind::accessDenied)) {
        detail.set(std::nullopt);
        state.send(State::requiresApproval);
        return;
    }
    if (o.connectFailure && o.connectFailure->kind == FanHelperConnectFailure::Kind::wrongPeer) {
        log_.error("Fan helper socket is served by another user; not using it");
        detail.set(FanHelperProblem{FanHelperProblem::Kind::wrongPeer, {}});
        state.send(State::error);
        return;
    }
    if (o.answered) {
        unreachableCount_ = 0;
        connected_ = true;
        if (o.lease) lease_ = *o.lease;
        detail.set(std::nullopt);
        state.send(State::enabled);
        return;
    }
    // Not reachable now: a helper being restarted comes back within a moment, so the state
    // stays as it was for a few attempts before the helper counts as not answering.
    connected_ = false;
    if (++unreachableCount_ <= kReconnectAttempts) {
        scheduleReconnect();
        return;
    }
    log_.error("Fan helper {}: {}", o.opened ? "not answering" : "not running",
               o.connectFailure ? o.connectFailure->text : std::string());
    detail.set(FanHelperProblem{o.opened ? FanHelperProblem::Kind::notAnswering : FanHelperProblem::Kind::stopped, {}});
    state.send(State::error);
}

void FanHelperInstaller::scheduleReconnect() {
    if (reconnectTimer_) return;
    WeakAnchor weak = self_.weak();
    reconnectTimer_ = rt_.main.postAfter(kReconnectDelay, [weak] {
        if (auto* self = weak.get()) {
            self->reconnectTimer_.reset();
            self->refresh();
        }
    });
}

void FanHelperInstaller::onConnectionClosed() {
    bool wasConnected = connected_;
    connected_ = false;
    if (!wasConnected) return;
    log_.notice("Connection to the fan helper closed");
    connectionLost_.send({});
    scheduleReconnect();
}

void FanHelperInstaller::registerHelper() {
    if (isRegistering.value()) return;
    isRegistering.set(true);
    WeakAnchor weak = self_.weak();
    // The password dialog may stay open for minutes: the registration waits on its own thread
    // and answers here, on the main thread.
    link_->registration->registerService([weak](std::optional<FanHelperProblem> failure) {
        auto* self = weak.get();
        if (!self) return;
        if (failure)
            self->log_.error("register failed: {} {}", FanHelperProblem::kindName(failure->kind), failure->detail);
        else
            self->log_.notice("Fan helper registered");
        self->lastError.set(failure);
        self->isRegistering.set(false);
        self->unreachableCount_ = 0;
        self->refresh();
    });
}

bool FanHelperInstaller::send(std::function<void(FanControlXPC&)> call, std::function<void(std::string)> onError) {
    if (!connected_) return false;
    std::shared_ptr<Link> link = link_;
    queue_.async([link, call = std::move(call), onError = std::move(onError)] {
        if (!link->connection || !link->connection->isValid()) return onError("connection interrupted");
        auto proxy = link->connection->proxy(onError);
        call(*proxy);
    });
    return true;
}

std::optional<FanControlResult> FanHelperInstaller::restoreAutoAndWait(Duration timeout) {
    auto promise = std::make_shared<std::promise<std::optional<FanControlResult>>>();
    auto answered = std::make_shared<std::once_flag>();
    auto settle = [promise, answered](std::optional<FanControlResult> r) {
        std::call_once(*answered, [&] { promise->set_value(std::move(r)); });
    };
    auto future = promise->get_future();
    std::shared_ptr<Link> link = link_;
    queue_.async([link, settle] {
        if (!link->connection || !link->connection->isValid()) return settle(std::nullopt);
        link->connection->proxy([settle](std::string) { settle(std::nullopt); })
            ->restoreAuto([settle](bool ok, std::optional<std::string> message) {
                settle(FanControlResult{ok, std::move(message)});
            });
    });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace vtl
