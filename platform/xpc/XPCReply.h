#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vtl::xpc {

// Where a reply goes: one accepted connection. Safe to use from any thread; a reply to a
// connection that has closed is dropped.
class XPCReplyChannel {
  public:
    virtual ~XPCReplyChannel() = default;
    virtual void sendReply(std::uint64_t requestId, std::vector<std::uint8_t> body) = 0;
};

// The answer to one request. The first send() goes out, later ones are ignored; a request
// whose every copy of its reply is dropped unanswered gets an empty body, so that no client
// waits for an answer that will never come.
class XPCReply {
  public:
    XPCReply(std::weak_ptr<XPCReplyChannel> channel, std::uint64_t requestId)
        : state_(std::make_shared<State>(std::move(channel), requestId)) {}

    void send(std::vector<std::uint8_t> body) const { state_->send(std::move(body)); }
    std::uint64_t requestId() const { return state_->id; }

  private:
    struct State {
        State(std::weak_ptr<XPCReplyChannel> c, std::uint64_t i) : channel(std::move(c)), id(i) {}
        ~State() {
            if (!sent) send({});
        }
        void send(std::vector<std::uint8_t> body) {
            bool expected = false;
            if (!sent.compare_exchange_strong(expected, true)) return;
            if (auto ch = channel.lock()) ch->sendReply(id, std::move(body));
        }
        std::weak_ptr<XPCReplyChannel> channel;
        std::uint64_t id;
        std::atomic<bool> sent{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace vtl::xpc
