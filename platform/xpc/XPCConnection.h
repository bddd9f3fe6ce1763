#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vtl::xpc {

// The client end of an XPCListener. Requests may be sent from any thread; each reply is
// matched to its request by id and handed over on the connection's reader thread (callers
// hop to their own executor from there).
class XPCConnection {
  public:
    // A reply body, or nothing when the connection was lost before the reply came.
    using ReplyHandler = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

    // Why a connection could not be made.
    struct ConnectError {
        int errnoValue = 0;      // of the failed socket call; 0 for a wrong peer
        bool wrongPeer = false;  // the socket is served by another user than the required one
        std::string text;
    };

    // Connects at once; nothing (and the reason in `error`) when the socket cannot be reached.
    static std::unique_ptr<XPCConnection> connect(const std::filesystem::path& socketPath,
                                                  std::string* error = nullptr);
    // The same, and the server must run as `requiredPeerUid` (as the kernel recorded it at
    // connect time): a socket some other user bound in its place is closed before anything
    // is sent.
    static std::unique_ptr<XPCConnection> connect(const std::filesystem::path& socketPath,
                                                  std::optional<uid_t> requiredPeerUid, ConnectError* error);
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    void send(const std::vector<std::uint8_t>& body, ReplyHandler onReply);
    // Runs once when the connection closes, for whatever reason (set it before sending).
    void setInvalidationHandler(std::function<void()> handler);
    void invalidate();
    bool isValid() const;

    struct State;

  private:
    explicit XPCConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread reader_;
};

}  // namespace vtl::xpc
