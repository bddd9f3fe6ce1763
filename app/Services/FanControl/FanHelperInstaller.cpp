#include "Services/FanControl/FanHelperInstaller.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <future>
#include <tuple>

#include <fmt/format.h>

#include "platform/linux/HwmonEnableState.h"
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
    bool opened = false;      // a connection to the helper's socket was open
    bool answered = false;    // the helper answered the ping on a fresh or open connection
    bool unanswered = false;  // it holds the connection open but said nothing in time
    std::optional<Duration> lease;
};

// Gives each request made through it a deadline. Whichever comes first of the reply, the loss
// of the connection and kRequestDeadline is what the caller hears, exactly once; a reply that
// comes after the deadline tells the installer that the helper runs again.
class FanHelperInstaller::Deadlined final : public FanControlXPC {
  public:
    Deadlined(std::shared_ptr<FanHelperConnection> connection, Executor& main, WeakAnchor weak,
              std::function<void(RequestFailure)> onError)
        : connection_(std::move(connection)), main_(main), weak_(std::move(weak)), onError_(std::move(onError)) {}

    void writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) override {
        auto once = arm();
        inner(once)->writeFanKey(std::move(key), value, isFloat, answer(once, std::move(reply)));
    }
    void restoreAuto(ResultReply reply) override {
        auto once = arm();
        inner(once)->restoreAuto(answer(once, std::move(reply)));
    }
    void status(StatusReply reply) override {
        auto once = arm();
        inner(once)->status(answer(once, std::move(reply)));
    }
    void ping(PingReply reply) override {
        auto once = arm();
        inner(once)->ping(answer(once, std::move(reply)));
    }

  private:
    // Replies come on the connection's thread, the deadline on the main thread.
    struct Once {
        std::atomic<bool> settled{false};
        bool settle() { return !settled.exchange(true); }
    };

    std::shared_ptr<Once> arm() {
        auto once = std::make_shared<Once>();
        main_.postAfter(kRequestDeadline, [once, weak = weak_, onError = onError_] {
            if (!once->settle()) return;
            if (auto* self = weak.get()) self->heardNothing();
            onError({true, fmt::format("no answer within {} s", toSeconds(kRequestDeadline))});
        });
        return once;
    }
    std::unique_ptr<FanControlXPC> inner(const std::shared_ptr<Once>& once) {
        return connection_->proxy([once, onError = onError_](std::string why) {
            if (once->settle()) onError({false, std::move(why)});
        });
    }
    template <class... A>
    std::function<void(A...)> answer(std::shared_ptr<Once> once, std::function<void(A...)> reply) {
        return [once = std::move(once), reply = std::move(reply), main = &main_, weak = weak_](A... a) {
            if (once->settle()) return reply(std::move(a)...);
            main->post([weak] {
                if (auto* self = weak.get()) self->answeredLate();
            });
        };
    }

    std::shared_ptr<FanHelperConnection> connection_;
    Executor& main_;
    WeakAnchor weak_;
    std::function<void(RequestFailure)> onError_;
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
    if (checkTimer_) rt_.main.cancel(*checkTimer_);
    link_->connection.reset();
}

void FanHelperInstaller::refresh() {
    std::shared_ptr<Link> link = link_;
    WeakAnchor weak = self_.weak();
    Executor* main = &rt_.main;
    const bool awaitingLateAnswer = silent_;
    auto deliver = [weak, main](Outcome o) {
        main->post([weak, o = std::move(o)] {
            if (auto* self = weak.get()) self->apply(o);
        });
    };
    queue_.async([link, weak, main, deliver, awaitingLateAnswer] {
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
        } else if (awaitingLateAnswer) {
            // A silent helper has what it was sent still unread: another ping would only queue
            // up behind it, and the late answer tells when it runs again.
            o.opened = true;
            o.unanswered = true;
            return deliver(std::move(o));
        }
        o.opened = true;
        auto lost = [deliver, o](RequestFailure failure) mutable {
            o.unanswered = failure.unanswered;
            o.connectFailure =
                FanHelperConnectFailure{FanHelperConnectFailure::Kind::unreachable, std::move(failure.text)};
            deliver(std::move(o));
        };
        // A ping answers for the helper; its status tells the lease it was started with.
        auto statusProxy =
            std::make_shared<Deadlined>(link->connection, *main, weak, [deliver, o](RequestFailure) mutable {
                o.answered = true;
                deliver(std::move(o));
            });
        Deadlined(link->connection, *main, weak, lost).ping([deliver, o, statusProxy](std::string) mutable {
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
    // Whatever keeps the helper from acting now: a followed one is looked at again.
    auto cannotAct = [this](std::optional<FanHelperProblem> problem, State s) {
        detail.set(std::move(problem));
        state.send(s);
        if (followers_ > 0) scheduleCheck(kFollowInterval);
    };
    switch (o.unit.state) {
        case Unit::unavailable:
        case Unit::failed: return cannotAct(o.unit.problem, State::error);
        case Unit::notInstalled:
        case Unit::disabled: return cannotAct(o.unit.problem, State::notRegistered);
        case Unit::enabled: break;
    }
    if (!connector_) {
        detail.set(std::nullopt);
        state.send(State::enabled);
        return;
    }
    // Enabled, but this login does not carry the helper's group yet.
    if (!o.accessGranted || (o.connectFailure && o.connectFailure->kind == FanHelperConnectFailure::Kind::accessDenied))
        return cannotAct(std::nullopt, State::requiresApproval);
    if (o.connectFailure && o.connectFailure->kind == FanHelperConnectFailure::Kind::wrongPeer) {
        log_.error("Fan helper socket is served by another user; not using it");
        return cannotAct(FanHelperProblem{FanHelperProblem::Kind::wrongPeer, {}}, State::error);
    }
    if (o.answered) {
        unreachableCount_ = 0;
        connected_ = true;
        silent_ = false;
        if (o.lease) lease_ = *o.lease;
        detail.set(std::nullopt);
        state.send(State::enabled);
        return;
    }
    // It holds the connection and says nothing: trying again would change nothing.
    if (o.unanswered) {
        heardNothing();
        if (followers_ > 0) scheduleCheck(kFollowInterval);
        return;
    }
    // Not reachable now: a helper being restarted comes back within a moment, so the state
    // stays as it was for a few attempts before the helper counts as not answering.
    connected_ = false;
    if (++unreachableCount_ <= kReconnectAttempts) {
        scheduleCheck(kReconnectDelay);
        return;
    }
    log_.error("Fan helper {}: {}", o.opened ? "not answering" : "not running",
               o.connectFailure ? o.connectFailure->text : std::string());
    cannotAct(FanHelperProblem{o.opened ? FanHelperProblem::Kind::notAnswering : FanHelperProblem::Kind::stopped, {}},
              State::error);
}

void FanHelperInstaller::heardNothing() {
    if (silent_) return;
    silent_ = true;
    connected_ = false;
    unreachableCount_ = 0;
    log_.error("Fan helper not answering: nothing heard within {} s", toSeconds(kRequestDeadline));
    detail.set(FanHelperProblem{FanHelperProblem::Kind::notAnswering, {}});
    state.send(State::error);
}

void FanHelperInstaller::answeredLate() {
    if (!silent_) return;
    silent_ = false;
    log_.notice("The fan helper answers again");
    refresh();
}

Cancellable FanHelperInstaller::follow() {
    ++followers_;
    WeakAnchor weak = self_.weak();
    return Cancellable([weak] {
        if (auto* self = weak.get()) --self->followers_;
    });
}

void FanHelperInstaller::scheduleCheck(Duration delay) {
    if (checkTimer_) return;
    WeakAnchor weak = self_.weak();
    checkTimer_ = rt_.main.postAfter(delay, [weak] {
        if (auto* self = weak.get()) {
            self->checkTimer_.reset();
            self->refresh();
        }
    });
}

void FanHelperInstaller::onConnectionClosed() {
    const bool hadLink = connected_ || silent_;
    connected_ = false;
    silent_ = false;
    if (!hadLink) return;
    log_.notice("Connection to the fan helper closed");
    connectionLost_.send({});
    scheduleCheck(kReconnectDelay);
}

void FanHelperInstaller::registerHelper() {
    if (isRegistering.value()) return;
    isRegistering.set(true);
    std::shared_ptr<Link> link = link_;
    WeakAnchor weak = self_.weak();
    Executor* main = &rt_.main;
    // The look at the root step's file and the start of pkexec happen on the queue; the password
    // dialog may stay open for minutes: the registration waits on its own thread and answers
    // here, on the main thread.
    queue_.async([link, weak, main] {
        link->registration->registerService([weak, main](std::optional<FanHelperProblem> failure) {
            main->post([weak, failure = std::move(failure)] {
                auto* self = weak.get();
                if (!self) return;
                if (failure)
                    self->log_.error("register failed: {} {}", FanHelperProblem::kindName(failure->kind),
                                     failure->detail);
                else
                    self->log_.notice("Fan helper registered");
                self->lastError.set(failure);
                self->isRegistering.set(false);
                self->unreachableCount_ = 0;
                self->refresh();
            });
        });
    });
}

bool FanHelperInstaller::send(std::function<void(FanControlXPC&)> call, std::function<void(RequestFailure)> onError) {
    if (!connected_ && !silent_) return false;
    std::shared_ptr<Link> link = link_;
    WeakAnchor weak = self_.weak();
    Executor* main = &rt_.main;
    queue_.async([link, weak, main, call = std::move(call), onError = std::move(onError)] {
        if (!link->connection || !link->connection->isValid()) return onError({false, "connection interrupted"});
        Deadlined proxy(link->connection, *main, weak, onError);
        call(proxy);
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

void FanHelperInstaller::askForcedFans(std::function<void(std::optional<Forced>)> done) {
    Executor* main = &rt_.main;
    // The reply comes on the connection's thread, a missed deadline on the main thread.
    auto deliver = [main, done](std::optional<Forced> forced) {
        main->post([done, forced = std::move(forced)] { done(forced); });
    };
    const bool sent = send(
        [deliver](FanControlXPC& helper) {
            helper.status([deliver](std::map<std::string, std::string> status) {
                auto fans = forcedFansOf(status);
                if (!fans) return deliver(std::nullopt);
                deliver(Forced{std::move(*fans), forcedRecordsOf(status)});
            });
        },
        [deliver](RequestFailure) { deliver(std::nullopt); });
    if (!sent) deliver(std::nullopt);
}

std::optional<std::set<int>> FanHelperInstaller::forcedFansOf(const std::map<std::string, std::string>& status) {
    const auto it = status.find("forcedFans");
    if (it == status.end()) return std::nullopt;
    std::set<int> fans;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        int fan = -1;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), fan);
        if (ec != std::errc() || end != item.data() + item.size() || fan < 0) return std::nullopt;
        fans.insert(fan);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return fans;
}

std::vector<std::string> FanHelperInstaller::forcedRecordsOf(const std::map<std::string, std::string>& status) {
    std::vector<std::string> records;
    const auto it = status.find("forcedRecords");
    if (it == status.end()) return records;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (comma != 0) records.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return records;
}

namespace {

// A record's name ends with its attribute: "<…>_pwm2_enable" (the mode) or "<…>_fan2_target" (a
// chip's own speed target); what comes before it is the chip (`key`, the same for a chip's mode
// and target records), and the attribute as a person reads it ("pwm2"). The chip's name, where
// the record shows it unmistakably, is `chip`.
struct RecordParts {
    std::string key, attribute;
    std::optional<std::string> chip;
    bool isMode = false;
};

// A record the helper names now says its chip's name itself.
std::optional<RecordParts> currentRecordParts(std::string_view name) {
    const auto parsed = HwmonEnableState::parse(name);
    if (!parsed) return std::nullopt;
    const bool isMode = parsed->attribute.ends_with("_enable");
    const std::string_view attribute = parsed->attribute;
    return RecordParts{std::string(name.substr(0, name.size() - attribute.size() - 1)),
                       std::string(attribute.substr(0, attribute.rfind('_'))), parsed->chip, isMode};
}

// The chip's name in a record an older helper left: a chip without a device is named after its
// hwmonN, followed by its name ("…_hwmon_hwmon4_it87"); a record named after the attribute's path
// ends at the hwmonN ("…_hwmon3"). A chip with a device has the device's path before its name,
// and either may hold an underscore: that name is left out.
std::optional<std::string> olderChipOf(std::string_view chip) {
    static constexpr std::string_view marker = "_hwmon_hwmon";
    if (const auto at = chip.rfind(marker); at != std::string_view::npos) {
        std::size_t end = at + marker.size();
        while (end < chip.size() && std::isdigit(static_cast<unsigned char>(chip[end]))) ++end;
        if (end > at + marker.size() && end + 1 < chip.size() && chip[end] == '_')
            return std::string(chip.substr(end + 1));
    }
    if (const auto at = chip.rfind("_hwmon"); at != std::string_view::npos && at + 6 < chip.size() &&
                                              std::all_of(chip.begin() + at + 6, chip.end(), [](char c) {
                                                  return std::isdigit(static_cast<unsigned char>(c));
                                              }))
        return std::string(chip.substr(at + 1));
    return std::nullopt;
}

std::optional<RecordParts> recordParts(std::string_view name) {
    if (auto current = currentRecordParts(name)) return current;
    auto digitsBefore = [&](std::size_t end, std::string_view word) -> std::optional<std::size_t> {
        std::size_t at = end;
        while (at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]))) --at;
        if (at == end || at < word.size() + 1 || name.substr(at - word.size(), word.size()) != word ||
            name[at - word.size() - 1] != '_')
            return std::nullopt;
        return at - word.size();
    };
    for (const auto& [ending, word, isMode] :
         {std::tuple{std::string_view("_enable"), std::string_view("pwm"), true},
          std::tuple{std::string_view("_target"), std::string_view("fan"), false}}) {
        if (!name.ends_with(ending)) continue;
        const std::size_t end = name.size() - ending.size();
        auto start = digitsBefore(end, word);
        if (!start) continue;
        const std::string_view chip = name.substr(0, *start - 1);
        return RecordParts{std::string(chip), std::string(name.substr(*start, end - *start)), olderChipOf(chip),
                           isMode};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> FanHelperInstaller::forcedRecordLabels(const std::vector<std::string>& records) {
    std::set<std::string> modeChips;
    for (const auto& record : records)
        if (auto parts = recordParts(record); parts && parts->isMode) modeChips.insert(parts->key);
    std::vector<std::string> labels;
    for (const auto& record : records) {
        if (record.starts_with('+') && record.ends_with(" more")) {
            labels.push_back(record.substr(0, record.size() - 5));
            continue;
        }
        auto parts = recordParts(record);
        // The target is handed back after the mode: while the mode's record is listed, the
        // target's names the same fan again.
        if (parts && !parts->isMode && modeChips.contains(parts->key)) continue;
        std::string label = !parts        ? std::string("\u2026")
                            : parts->chip ? *parts->chip + " " + parts->attribute
                                          : parts->attribute;
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
    return labels;
}

}  // namespace vtl
