/*
 * Wraps an XPC connection to the fan helper's socket behind FanHelperConnection, and builds the
 * connector that opens one. The connector needs the server to run as serverUid; on failure it
 * returns null and sorts the error into a kind.
 */
#include "Services/FanControl/FanHelperConnection.h"

#include <cerrno>

#include "platform/xpc/XPCConnection.h"
#include "shared/FanControlXPCProxy.h"

namespace vtl {

namespace {

class SocketConnection final : public FanHelperConnection {
  public:
    explicit SocketConnection(std::unique_ptr<xpc::XPCConnection> c) : connection_(std::move(c)) {}

    std::unique_ptr<FanControlXPC> proxy(std::function<void(std::string)> onError) override {
        return std::make_unique<FanControlXPCProxy>(connection_, std::move(onError));
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        connection_->setInvalidationHandler(std::move(handler));
    }
    bool isValid() const override { return connection_->isValid(); }

  private:
    // Shared, not unique, so that each proxy made from it can be handed the same connection.
    std::shared_ptr<xpc::XPCConnection> connection_;
};

}  // namespace

FanHelperConnector socketConnector(std::filesystem::path socketPath, uid_t serverUid) {
    return [socketPath = std::move(socketPath),
            serverUid](FanHelperConnectFailure* failure) -> std::unique_ptr<FanHelperConnection> {
        xpc::XPCConnection::ConnectError error;
        auto c = xpc::XPCConnection::connect(socketPath, serverUid, &error);
        if (c) return std::make_unique<SocketConnection>(std::move(c));
        // A null `failure` is allowed: the caller then learns only that nothing connected.
        if (failure) {
            failure->text = error.text;
            // The wrong peer is tested first, so it wins over any errno; EACCES or EPERM mean
            // access denied, and any other error counts as unreachable.
            if (error.wrongPeer)
                failure->kind = FanHelperConnectFailure::Kind::wrongPeer;
            else if (error.errnoValue == EACCES || error.errnoValue == EPERM)
                failure->kind = FanHelperConnectFailure::Kind::accessDenied;
            else
                failure->kind = FanHelperConnectFailure::Kind::unreachable;
        }
        return nullptr;
    };
}

}  // namespace vtl
