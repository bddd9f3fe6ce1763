#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/async/Clock.h"
#include "platform/xpc/PeerPolicy.h"
#include "platform/xpc/XPCReply.h"

namespace vtl::xpc {

struct XPCListenerOptions {
    std::filesystem::path socketPath;
    PeerPolicy policy;
    // Group owner of the socket file (set only when running as root); mode is always 0660.
    std::optional<gid_t> socketGroup;
    std::size_t maxConnections = 32;
    // Connections of one user at a time, well below the total, so that no user can lock the
    // others out. A user at its limit (or anyone, at the total) gets room by closing the
    // connection that has been quiet longest, of that user (or of the user holding most), so
    // that a stuck client's leftovers cannot lock out its own user either.
    std::size_t maxConnectionsPerUid = 8;
    // A new connection must complete its first frame, and a begun frame must be finished,
    // within this; otherwise the connection is closed.
    Duration frameTimeout = std::chrono::seconds(5);
    // Requests of one connection awaiting their reply; beyond this its socket is not read.
    std::size_t maxInFlight = 16;
    // Replies a client has not read yet; beyond this the client is dropped.
    std::size_t maxPendingOutput = 256 * 1024;
    // At most one log line about turned-away connections per interval.
    Duration rejectLogInterval = std::chrono::seconds(10);
};

// Serves requests on a Unix-domain stream socket. One thread of its own reads and writes
// every connection without blocking, so a slow, stalled or malicious client holds up nobody:
// a malformed or oversized frame closes that connection alone, and a connection that stays
// silent or stops mid-frame is closed after a timeout. A connection that has been served stays
// open while it is quiet, until a new one needs its place. When the process runs out of file
// descriptors, waiting connections are turned away (or the socket left alone for a moment),
// never polled in a busy loop.
class XPCListener {
  public:
    // One request body. Return false when it is malformed: its connection is closed. Called on
    // the listener's thread; must not block (hand work to a queue and reply from there).
    using Handler = std::function<bool(std::vector<std::uint8_t> body, XPCReply reply)>;

    XPCListener(XPCListenerOptions options, Logger log, const Clock& clock);
    ~XPCListener();
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    // Creates the socket file (replacing a stale socket, never anything else) in a folder that
    // must not be writable by others, and holds the lock "<socket>.lock" beside it. An error
    // text when that fails, also while another listener holds the lock.
    std::optional<std::string> bind();
    // Starts serving; requests go to `handler`.
    void resume(Handler handler);
    // Stops the thread, closes every connection and removes the socket file.
    void stop();

    const std::filesystem::path& socketPath() const { return options_.socketPath; }

  private:
    struct Connection;
    struct Wake;

    void loop();
    void acceptAll();
    // accept4 failed for want of descriptors or memory.
    void acceptExhausted(int error);
    void serviceRead(const std::shared_ptr<Connection>& c);
    void serviceWrite(Connection& c);
    std::optional<TimePoint> deadline(Connection& c) const;
    // Closes the quiet connection (nothing in flight, unsent or half-received) that has been
    // quiet longest, among those of `uid` or, without one, of the user holding most; false
    // when every candidate is busy.
    bool shedQuiet(std::optional<uid_t> uid);
    void noteTurnedAway(const std::optional<PeerCredentials>& peer, std::string_view why);

    XPCListenerOptions options_;
    Logger log_;
    const Clock& clock_;
    Handler handler_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    // Held in reserve: given up for a moment to accept, and turn away, a connection that
    // waits while every other descriptor is taken.
    int spareFd_ = -1;
    std::optional<TimePoint> acceptPausedUntil_;
    Duration acceptBackoff_{};
    std::shared_ptr<Wake> wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::optional<TimePoint> lastRejectLog_;
    std::uint64_t suppressedRejects_ = 0;
    bool bound_ = false;
};

}  // namespace vtl::xpc
