#pragma once
// One open connection to the fan helper, as the installer holds it. Requests may be made from
// any thread; their replies and failures run on the connection's own thread.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shared/FanControlXPC.h"

namespace vtl {

class FanHelperConnection {
  public:
    virtual ~FanHelperConnection() = default;
    // A proxy whose requests that get no usable reply (the connection was lost, the reply did
    // not decode) call `onError` instead of their reply.
    virtual std::unique_ptr<FanControlXPC> proxy(std::function<void(std::string)> onError) = 0;
    // Runs once when the connection closes, for whatever reason; set it before sending.
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual bool isValid() const = 0;
};

struct FanHelperConnectFailure {
    enum class Kind {
        unreachable,   // no socket, or nobody listening: not running, or restarting
        accessDenied,  // the socket's permissions keep this process out
        wrongPeer,     // the socket is not served by the helper's user
    };
    Kind kind = Kind::unreachable;
    std::string text;
};

// Blocking; the installer calls it from its own queue.
using FanHelperConnector = std::function<std::unique_ptr<FanHelperConnection>(FanHelperConnectFailure*)>;

// Connects to the helper's socket; the server must run as `serverUid` (root for the installed
// helper), else nothing is sent.
FanHelperConnector socketConnector(std::filesystem::path socketPath, uid_t serverUid);

}  // namespace vtl
