#pragma once
// A fan helper the tests answer by hand: it records every request made over its connections
// and holds each reply until the test gives it (or fails it, as a lost connection would).
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    };

    // Answers ping and status at once (with this lease), and restoreAuto with success.
    bool answerHousekeeping = true;
    std::string leaseSeconds = "20";
    // What the next connection attempt gives.
    std::optional<FanHelperConnectFailure> refuseNextConnect;
    int connects = 0;

    std::deque<Request> pending;  // writeFanKey requests without a reply yet
    std::vector<Request> log;     // every request, in order

    FanHelperConnector connector() {
        return [this](FanHelperConnectFailure* failure) -> std::unique_ptr<FanHelperConnection> {
            if (refuseNextConnect) {
                if (failure) *failure = *refuseNextConnect;
                refuseNextConnect.reset();
                return nullptr;
            }
            ++connects;
            auto c = std::make_unique<Connection>(*this);
            open_ = c.get();
            return c;
        };
    }

    // Replies to the oldest waiting write.
    void reply(bool ok, std::optional<std::string> message = std::nullopt) {
        Request r = std::move(pending.front());
        pending.pop_front();
        r.result(ok, std::move(message));
    }
    // The connection drops: waiting requests fail, the client is told.
    void dropConnection() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& r : waiting) r.onError("connection interrupted");
        if (open_) open_->close();
    }

  private:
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
    Request r{"writeFanKey", std::move(key), value, isFloat, std::move(reply), {}, {}, onError_};
    helper_.log.push_back(r);
    if (!connection_.isValid()) return onError_("connection interrupted");
    helper_.pending.push_back(std::move(r));
}

inline void FakeFanHelper::Proxy::restoreAuto(ResultReply reply) {
    helper_.log.push_back({"restoreAuto", {}, 0, false, reply, {}, {}, onError_});
    if (!connection_.isValid() || !helper_.answerHousekeeping) return onError_("connection interrupted");
    reply(true, std::nullopt);
}

inline void FakeFanHelper::Proxy::status(StatusReply reply) {
    helper_.log.push_back({"status", {}, 0, false, {}, reply, {}, onError_});
    if (!connection_.isValid() || !helper_.answerHousekeeping) return onError_("connection interrupted");
    reply({{"version", "1.0.0"}, {"leaseSeconds", helper_.leaseSeconds}});
}

inline void FakeFanHelper::Proxy::ping(PingReply reply) {
    helper_.log.push_back({"ping", {}, 0, false, {}, {}, reply, onError_});
    if (!connection_.isValid() || !helper_.answerHousekeeping) return onError_("connection interrupted");
    reply("ok 1.0.0");
}

}  // namespace vtl::test
