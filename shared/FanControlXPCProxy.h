#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/xpc/XPCConnection.h"
#include "shared/FanControlXPC.h"

namespace vtl {

// Calls a remote FanControlXPC over a connection. As with a remote proxy, a request whose
// reply never arrives or does not decode calls the error handler instead of its reply. Replies
// and errors run on the connection's reader thread.
class FanControlXPCProxy final : public FanControlXPC {
  public:
    FanControlXPCProxy(std::shared_ptr<xpc::XPCConnection> connection, std::function<void(std::string)> errorHandler)
        : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

    void writeFanKey(std::string key, std::int64_t value, bool isFloat, ResultReply reply) override;
    void restoreAuto(ResultReply reply) override;
    void status(StatusReply reply) override;
    void ping(PingReply reply) override;

  private:
    std::shared_ptr<xpc::XPCConnection> connection_;
    std::function<void(std::string)> errorHandler_;
};

}  // namespace vtl
