#pragma once
// A fan helper the tests answer by hand: it records every request made over its connections
// and holds each write's reply until the test gives it (or fails it, as a lost connection
// would). Stopped (as SIGSTOP stops the real one), it keeps the connection open and answers
// nothing at all; resumed, it answers what it was sent, in order. It keeps the set of forced
// fans its status lists as the real daemon does: a fan whose mode write is refused
// (`refusing`) stays forced when it is handed back, and is tried again until its mode file
// takes writes again; a failed write hands every other fan back; a start hands every fan back.
#include <algorithm>
#include <deque>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Services/FanControl/FanHelperConnection.h"

namespace vtl::test {

class FakeFanHelper {
  public:
    struct Request {
        std::string operation;  // "writeFanKey", "restoreAuto", "status", "ping"
        std::string key;
        std::int64_t value = 0;
        bool isFloat = false;
        FanControlXPC::ResultReply result;
        FanControlXPC::StatusReply status;
        FanControlXPC::PingReply ping;
        std::function<void(std::string)> onError;
        std::uint64_t sequence = 0;
    };

    // Running, it answers ping and status at once (with this lease), and restoreAuto with
    // success; stopped, it holds them with the writes.
    bool stopped = false;
    std::string leaseSeconds = "20";
    // What the next connection attempt gives.
    std::optional<FanHelperConnectFailure> refuseNextConnect;
    // False: nobody listens on the socket (the helper is not running); every attempt is refused.
    bool listening = true;
    int connects = 0;

    // Fans whose mode file refuses writes, as a driver's pwmN_enable can.
    std::set<int> refusing;
    // The fans the status lists: forced, or handed back and not yet automatic.
    std::set<int> forced;
    // What the status lists under "forcedRecords", as the daemon writes it; a helper that keeps
    // no records lists nothing there.
    std::optional<std::string> forcedRecords;

    std::deque<Request> pending;  // writeFanKey requests without a reply yet
    std::deque<Request> held;     // other requests a stopped helper has not read
    std::vector<Request> log;     // every request, in order

    FanHelperConnector connector() {
        return [this](FanHelperConnectFailure* failure) -> std::unique_ptr<FanHelperConnection> {
            if (refuseNextConnect || !listening) {
                if (failure)
                    *failure = refuseNextConnect.value_or(
                        FanHelperConnectFailure{FanHelperConnectFailure::Kind::unreachable, "Connection refused"});
                refuseNextConnect.reset();
                return nullptr;
            }
            ++connects;
            auto c = std::make_unique<Connection>(*this);
            open_ = c.get();
            return c;
        };
    }

    // Replies to the oldest waiting write; the forced fans follow the reply.
    void reply(bool ok, std::optional<std::string> message = std::nullopt) {
        Request r = std::move(pending.front());
        pending.pop_front();
        if (ok)
            made(r);
        else
            restoreAll();
        r.result(ok, std::move(message));
    }
    // Replies to the oldest waiting write as the daemon would: a write to the mode of a fan in
    // `refusing` (a target forces the mode first) fails, and every fan that can go back goes back.
    void replyAsDaemon() {
        const Request& r = pending.front();
        const int fan = fanOf(r.key);
        const bool forcesMode = r.key.ends_with("Md") || !forced.contains(fan);
        if (forcesMode && refusing.contains(fan))
            reply(false, std::string(r.key.substr(0, 2)) + "Md failed: resultError(130)");
        else
            reply(true);
    }
    // A mode file takes writes again: the daemon's next retry hands its fan back.
    void acceptWrites(int fan) {
        refusing.erase(fan);
        forced.erase(fan);
    }
    // The daemon is killed and started again: the connection drops, and its start hands back
    // every fan that can go back.
    void restart() {
        dropConnection();
        restoreAll();
    }
    // The connection drops: waiting requests fail, the client is told.
    void dropConnection() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& r : held) waiting.push_back(std::move(r));
        held.clear();
        for (auto& r : waiting) r.onError("connection interrupted");
        if (open_) open_->close();
    }
    // A stopped helper runs again (SIGCONT): it answers everything it was sent, in order,
    // and makes every write.
    void resume() {
        stopped = false;
        std::vector<Request> all(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
        for (auto& r : held) all.push_back(std::move(r));
        pending.clear();
        held.clear();
        std::sort(all.begin(), all.end(), [](const Request& a, const Request& b) { return a.sequence < b.sequence; });
        for (auto& r : all) answer(r);
    }

  private:
    static int fanOf(const std::string& key) { return key.size() > 1 ? key[1] - '0' : -1; }
    void made(const Request& r) {
        if (r.operation != "writeFanKey") return;
        if (r.key.ends_with("Md") && r.value == 0)
            forced.erase(fanOf(r.key));
        else
            forced.insert(fanOf(r.key));
    }
    void restoreAll() {
        std::set<int> still;
        for (int fan : forced)
            if (refusing.contains(fan)) still.insert(fan);
        forced = still;
    }
    std::map<std::string, std::string> status() const {
        std::map<std::string, std::string> out{
            {"version", "1.0.0"}, {"leaseSeconds", leaseSeconds}, {"forcedFans", forcedList()}};
        if (forcedRecords) out["forcedRecords"] = *forcedRecords;
        return out;
    }
    std::string forcedList() const {
        std::string out;
        for (int fan : forced) {
            if (!out.empty()) out += ',';
            out += std::to_string(fan);
        }
        return out;
    }
    void answer(Request& r) {
        if (r.operation == "writeFanKey") {
            made(r);
            r.result(true, std::nullopt);
        }
        if (r.operation == "restoreAuto") {
            restoreAll();
            r.result(forced.empty(), std::nullopt);
        }
        if (r.operation == "status") r.status(status());
        if (r.operation == "ping") r.ping("ok 1.0.0");
    }
    // Records a request; false when it is not answered now.
    bool take(Request r, bool isValid) {
        r.sequence = log.size();
        log.push_back(r);
        if (!isValid) {
            r.onError("connection interrupted");
            return false;
        }
        if (r.operation == "writeFanKey") {
            pending.push_back(std::move(r));
            return false;
        }
        if (stopped) {
            held.push_back(std::move(r));
            return false;
        }
        answer(r);
        return true;
    }

    class Connection;
    class Proxy final : public FanControlXPC {
      public:
        Proxy(FakeFanHelper& helper, Connection& c, std::function<void(std::string)> onError)
            : helper_(helper), connection_(c), onError_(std::move(onError)) {}
        void writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) override;
        void restoreAuto(ResultReply reply) override;
        void status(StatusReply reply) override;
        void ping(PingReply reply) override;

      private:
        FakeFanHelper& helper_;
        Connection& connection_;
        std::function<void(std::string)> onError_;
    };
    class Connection final : public FanHelperConnection {
      public:
        explicit Connection(FakeFanHelper& h) : helper_(h) {}
        ~Connection() override {
            if (helper_.open_ == this) helper_.open_ = nullptr;
        }
        std::unique_ptr<FanControlXPC> proxy(std::function<void(std::string)> onError) override {
            return std::make_unique<Proxy>(helper_, *this, std::move(onError));
        }
        void setInvalidationHandler(std::function<void()> h) override { invalidation_ = std::move(h); }
        bool isValid() const override { return valid_; }
        void close() {
            if (!valid_) return;
            valid_ = false;
            if (invalidation_) invalidation_();
        }

      private:
        FakeFanHelper& helper_;
        std::function<void()> invalidation_;
        bool valid_ = true;
    };
    Connection* open_ = nullptr;
};

inline void FakeFanHelper::Proxy::writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) {
    helper_.take({"writeFanKey", std::move(key), value, isFloat, std::move(reply), {}, {}, onError_},
                 connection_.isValid());
}

inline void FakeFanHelper::Proxy::restoreAuto(ResultReply reply) {
    helper_.take({"restoreAuto", {}, 0, false, std::move(reply), {}, {}, onError_}, connection_.isValid());
}

inline void FakeFanHelper::Proxy::status(StatusReply reply) {
    helper_.take({"status", {}, 0, false, {}, std::move(reply), {}, onError_}, connection_.isValid());
}

inline void FakeFanHelper::Proxy::ping(PingReply reply) {
    helper_.take({"ping", {}, 0, false, {}, {}, std::move(reply), onError_}, connection_.isValid());
}

}  // namespace vtl::test
