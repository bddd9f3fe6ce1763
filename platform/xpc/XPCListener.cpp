/*
 * Runs one poll thread that accepts peers on a Unix socket, admits them by credentials and by
 * per-user and total limits, and hands each decoded request with an XPCReply to the handler.
 * Replies may come from any thread: sendReply appends an encoded frame to the connection's output
 * under its mutex and signals an eventfd, so the loop wakes and writes it. Connections are dropped
 * on EOF, error, bad frames, output overflow or a passed frame deadline. bind must succeed before
 * resume starts the thread, and stop joins the thread before cleaning up.
 */
#include "platform/xpc/XPCListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/xpc/FrameDecoder.h"
#include "platform/xpc/ListenerLock.h"
#include "platform/xpc/XPCFrame.h"

namespace vtl::xpc {

namespace {

// While accept fails for want of descriptors, the listening socket rests this long, doubling.
constexpr Duration kAcceptBackoffFirst = std::chrono::milliseconds(50);
constexpr Duration kAcceptBackoffMax = std::chrono::seconds(1);

// A descriptor held in reserve; acceptExhausted gives it up so that one waiting connection can
// still be accepted and closed.
int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

struct XPCListener::Wake {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Wake() {
        if (fd >= 0) ::close(fd);
    }
    void signal() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t v;
        while (::read(fd, &v, sizeof v) > 0) {}
    }
};

struct XPCListener::Connection final : XPCReplyChannel {
    Connection(int f, uid_t u, TimePoint now, std::shared_ptr<Wake> w, std::size_t maxOut)
        : fd(f), uid(u), acceptedAt(now), wake(std::move(w)), maxOutput(maxOut) {}
    ~Connection() override {
        if (fd >= 0) ::close(fd);
    }

    void sendReply(std::uint64_t id, std::vector<std::uint8_t> body) override {
        // A reply too big for one frame is sent with an empty body, so the client still gets an
        // answer under that id.
        if (body.size() + kRequestIdSize > kMaxFramePayload) body.clear();
        auto frame = encodeFrame(id, body);
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            // inFlight counts requests handed to the handler that have no reply yet; the loop
            // stops reading a connection while it is at maxInFlight.
            if (inFlight > 0) --inFlight;
            output.insert(output.end(), frame.begin(), frame.end());
            // Overflow is only flagged here; the listener thread closes the connection at the end
            // of its next round.
            if (output.size() - outputStart > maxOutput) overflow = true;
        }
        wake->signal();
    }

    int fd;
    uid_t uid;
    // Listener thread only, from here to peerGone.
    TimePoint acceptedAt;
    std::optional<TimePoint> lastFrameAt;   // the last complete frame
    std::optional<TimePoint> partialSince;  // the first bytes of an unfinished frame
    std::shared_ptr<Wake> wake;
    std::size_t maxOutput;
    FrameDecoder decoder;
    bool peerGone = false;

    std::mutex mutex;  // guards the fields below
    std::vector<std::uint8_t> output;
    std::size_t outputStart = 0;
    std::size_t inFlight = 0;
    bool overflow = false;
    bool closed = false;
};

XPCListener::XPCListener(XPCListenerOptions options, Logger log, const Clock& clock)
    : options_(std::move(options)), log_(std::move(log)), clock_(clock), wake_(std::make_shared<Wake>()) {}

XPCListener::~XPCListener() { stop(); }

// In order: take the lock, check and remove any old socket, create the new one under umask 0177 so
// it starts as 0600, give it the configured group when running as root, then open it to 0660 and
// listen. A failure after bind removes the new socket; nothing returned means bound.
std::optional<std::string> XPCListener::bind() {
    const auto& path = options_.socketPath;
    std::string p = path.string();
    sockaddr_un addr{};
    if (p.empty() || p.size() >= sizeof addr.sun_path) return "socket path too long: " + p;

    // One listener per socket: the lock beside it is held for the listener's life and let go by
    // the kernel however its holder ends. Taken before the socket is looked at, so that a second
    // listener never takes the socket from one that serves; a socket without a holder is stale.
    auto lock = ListenerLock::take(path);
    if (!lock.held()) return lock.error();
    lockFd_ = lock.release();
    struct stat st {};

    if (::lstat(p.c_str(), &st) == 0) {
        // Only a socket is removed: a file or symlink at the path makes bind refuse and stays in
        // place.
        if (!S_ISSOCK(st.st_mode)) return "refusing to replace a non-socket at " + p;
        ::unlink(p.c_str());
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    // Born private; opened to the group only once its owner is right.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::umask(old);
    if (rc != 0) {
        ::close(fd);
        return "bind " + p + ": " + std::strerror(err);
    }
    if (options_.socketGroup && ::geteuid() == 0 && ::chown(p.c_str(), 0, *options_.socketGroup) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(p.c_str());
        return "chown " + p + ": " + std::strerror(err);
    }
    if (::chmod(p.c_str(), 0660) != 0 || ::listen(fd, 16) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(p.c_str());
        return "listen " + p + ": " + std::strerror(err);
    }
    listenFd_ = fd;
    spareFd_ = openSpare();
    bound_ = true;
    return std::nullopt;
}

void XPCListener::resume(Handler handler) {
    // Does nothing before a successful bind, or while the thread already runs.
    if (listenFd_ < 0 || thread_.joinable()) return;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { loop(); });
}

// Joins the thread before touching connections_, which only that thread uses while it runs.
// Marking each connection closed makes later replies from handler threads drop; its descriptor
// closes when its last owner lets go. The socket is unlinked only while it is still a socket, and
// the lock is let go last, so no second listener binds during teardown.
void XPCListener::stop() {
    stopping_ = true;
    wake_->signal();
    if (thread_.joinable()) thread_.join();
    for (auto& c : connections_) {
        std::lock_guard lock(c->mutex);
        c->closed = true;
    }
    connections_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (spareFd_ >= 0) {
        ::close(spareFd_);
        spareFd_ = -1;
    }
    if (bound_) {
        struct stat st {};
        if (::lstat(options_.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(options_.socketPath.c_str());
        bound_ = false;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

void XPCListener::noteTurnedAway(const std::optional<PeerCredentials>& peer, std::string_view why) {
    TimePoint now = clock_.continuousNow();
    // Within rejectLogInterval of the last report, rejections are only counted, and the next
    // report carries the count. With a one-second interval, five rejections in half a second log
    // one line, and a later rejection reports 4 more.
    if (lastRejectLog_ && now - *lastRejectLog_ < options_.rejectLogInterval) {
        ++suppressedRejects_;
        return;
    }
    lastRejectLog_ = now;
    std::string who = peer ? fmt::format("pid={} uid={} gid={}", peer->pid, peer->uid, peer->gid) : "unknown peer";
    if (suppressedRejects_ > 0)
        log_.error("Rejected connection from {}: {} ({} more rejected since the last report)", who, why,
                   suppressedRejects_);
    else
        log_.error("Rejected connection from {}: {}", who, why);
    suppressedRejects_ = 0;
}

void XPCListener::acceptAll() {
    for (;;) {
        // Loops until accept finds nothing waiting, so one readable event takes in every queued
        // connection.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            // Running out of descriptors or memory goes to acceptExhausted; any other error just
            // ends this round.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) acceptExhausted(error);
            return;  // EAGAIN: nothing waits
        }
        // A successful accept resets the backoff to zero, so the next shortage starts again from
        // the first pause.
        acceptBackoff_ = Duration{};
        auto peer = PeerCredentials::of(fd);
        if (!peer || !options_.policy.accepts(*peer)) {
            noteTurnedAway(peer, "not allowed");
            ::close(fd);
            continue;
        }
        std::size_t sameUser = std::size_t(std::count_if(connections_.begin(), connections_.end(),
                                                         [&](const auto& c) { return c->uid == peer->uid; }));
        bool room = true;
        // At a limit, a quiet connection is closed to make room: at the per-user limit only one of
        // the same user, otherwise any. With a per-user limit of 4, a fifth connection from one
        // uid closes one of that uid's idle four or is turned away.
        if (sameUser >= options_.maxConnectionsPerUid)
            room = shedQuiet(peer->uid);
        else if (connections_.size() >= options_.maxConnections)
            room = shedQuiet(std::nullopt);
        if (!room) {
            noteTurnedAway(peer, sameUser >= options_.maxConnectionsPerUid ? "too many busy connections from this user"
                                                                           : "too many busy connections");
            ::close(fd);
            continue;
        }
        connections_.push_back(
            std::make_shared<Connection>(fd, peer->uid, clock_.continuousNow(), wake_, options_.maxPendingOutput));
    }
}

bool XPCListener::shedQuiet(std::optional<uid_t> uid) {
    // Among connections with no request waiting, no unsent reply and no partial frame, picks the
    // one whose user holds the most connections, and among those the one quiet longest. Returns
    // false when every candidate is busy.
    std::map<uid_t, std::size_t> held;
    for (const auto& c : connections_) ++held[c->uid];
    auto quietSince = [](const Connection& c) { return c.lastFrameAt.value_or(c.acceptedAt); };
    auto best = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        Connection& c = **it;
        if ((uid && c.uid != *uid) || c.decoder.midFrame()) continue;
        {
            std::lock_guard lock(c.mutex);
            if (c.inFlight > 0 || c.outputStart < c.output.size()) continue;
        }
        if (best == connections_.end() || held[c.uid] > held[(*best)->uid] ||
            (held[c.uid] == held[(*best)->uid] && quietSince(c) < quietSince(**best)))
            best = it;
    }
    if (best == connections_.end()) return false;
    {
        std::lock_guard lock((*best)->mutex);
        (*best)->closed = true;
    }
    // Closed here, not only when the last reply channel lets go: the client sees EOF at once.
    ::shutdown((*best)->fd, SHUT_RDWR);
    connections_.erase(best);
    return true;
}

void XPCListener::acceptExhausted(int error) {
    // A waiting connection keeps the socket readable: left there, poll would wake at once,
    // forever. Give up the spare descriptor to take it and turn it away. (accept fails for
    // want of a descriptor before it looks for a connection, so there may be none.)
    if ((error == EMFILE || error == ENFILE) && spareFd_ >= 0) {
        ::close(spareFd_);
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        int acceptError = errno;
        if (fd >= 0) {
            ::close(fd);
            noteTurnedAway(std::nullopt, "out of file descriptors");
        }
        spareFd_ = openSpare();
        // Done only when the spare was reopened and the accept either took a connection or found
        // none; otherwise the pause below still applies.
        if (spareFd_ >= 0 && (fd >= 0 || acceptError == EAGAIN || acceptError == EWOULDBLOCK)) return;
    }
    // No spare (another thread took the slot), or short of memory: rest, then try again.
    acceptBackoff_ = std::clamp(acceptBackoff_ * 2, kAcceptBackoffFirst, kAcceptBackoffMax);
    acceptPausedUntil_ = clock_.continuousNow() + acceptBackoff_;
    noteTurnedAway(std::nullopt, std::strerror(error));
}

// Reads at most one 4096-byte chunk per readiness event and dispatches every frame it completes.
// Each error path only marks peerGone; the loop closes the connection afterwards.
void XPCListener::serviceRead(const std::shared_ptr<Connection>& self) {
    Connection& c = *self;
    std::uint8_t buf[4096];
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n == 0) {
        c.peerGone = true;
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.peerGone = true;
        return;
    }
    const bool wasMidFrame = c.decoder.midFrame();
    if (!c.decoder.feed(buf, std::size_t(n))) {
        log_.error("Closing a connection that sent an oversized frame");
        c.peerGone = true;
        return;
    }
    const TimePoint now = clock_.continuousNow();
    bool completed = false;
    while (auto payload = c.decoder.next()) {
        completed = true;
        c.lastFrameAt = now;
        if (payload->size() < kRequestIdSize) {
            log_.error("Closing a connection that sent a frame without a request id");
            c.peerGone = true;
            return;
        }
        std::uint64_t id = 0;
        for (std::size_t i = 0; i < kRequestIdSize; ++i) id = (id << 8) | (*payload)[i];
        std::vector<std::uint8_t> body(payload->begin() + kRequestIdSize, payload->end());
        {
            std::lock_guard lock(c.mutex);
            // Counted before the handler runs, so a reply sent from inside the handler finds
            // inFlight above zero.
            ++c.inFlight;
        }
        // A false return from the handler closes the connection and drops any frames still
        // buffered.
        if (!handler_(std::move(body), XPCReply(self, id))) {
            log_.error("Closing a connection that sent a malformed message");
            c.peerGone = true;
            return;
        }
    }
    // next can also fail the decoder, on the header of the frame after the last one it returned.
    if (c.decoder.failed()) {
        log_.error("Closing a connection that sent an oversized frame");
        c.peerGone = true;
        return;
    }
    // A frame's clock starts with its first bytes.
    if (!c.decoder.midFrame())
        c.partialSince.reset();
    else if (!wasMidFrame || completed)
        c.partialSince = now;
}

// A connection gets frameTimeout from the first bytes of an unfinished frame, or from acceptance
// until its first frame; one idle between whole frames, or waiting on a reply, has none. With a 5
// s timeout, a client that connects and sends nothing is dropped 5 s later.
std::optional<TimePoint> XPCListener::deadline(Connection& c) const {
    {
        // A client waiting for the service is not stalling.
        std::lock_guard lock(c.mutex);
        if (c.inFlight > 0) return std::nullopt;
    }
    if (c.partialSince) return *c.partialSince + options_.frameTimeout;
    if (!c.lastFrameAt) return c.acceptedAt + options_.frameTimeout;
    return std::nullopt;
}

// Sends as much queued output as the socket takes; the rest waits behind outputStart, and the
// buffer is emptied only once all of it went out.
void XPCListener::serviceWrite(Connection& c) {
    std::lock_guard lock(c.mutex);
    while (c.outputStart < c.output.size()) {
        ssize_t n = ::send(c.fd, c.output.data() + c.outputStart, c.output.size() - c.outputStart, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            c.peerGone = true;
            return;
        }
        c.outputStart += std::size_t(n);
    }
    c.output.clear();
    c.outputStart = 0;
}

void XPCListener::loop() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        TimePoint now = clock_.continuousNow();
        // While a pause runs, the listening socket is left out of the poll set (fd -1), and the
        // pause's end becomes a wake time.
        if (acceptPausedUntil_ && now >= *acceptPausedUntil_) acceptPausedUntil_.reset();
        std::optional<TimePoint> wakeAt = acceptPausedUntil_;
        fds.clear();
        // The first two entries are always the eventfd and the listening socket, so connection i
        // sits at fds[i + 2].
        fds.push_back({wake_->fd, POLLIN, 0});
        fds.push_back({acceptPausedUntil_ ? -1 : listenFd_, POLLIN, 0});
        for (auto& c : connections_) {
            short events = 0;
            {
                std::lock_guard lock(c->mutex);
                // A connection at maxInFlight is not read until replies bring it below, which
                // holds back a client that floods requests.
                if (c->inFlight < options_.maxInFlight) events |= POLLIN;
                if (c->outputStart < c->output.size()) events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            if (auto d = deadline(*c)) wakeAt = wakeAt ? std::min(*wakeAt, *d) : *d;
        }
        int timeout = -1;
        if (wakeAt) {
            // Rounded up, so that the loop wakes after the deadline, not just before it.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
            // Capped at one minute; a negative wait becomes 0, so a passed deadline is handled at
            // once.
            timeout = int(std::clamp<std::int64_t>(ms, 0, 60'000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log_.error("poll failed: {}", std::strerror(errno));
            return;
        }
        if (fds[0].revents) wake_->drain();
        if (stopping_) break;
        // Connections accepted below are not in this round's poll set.
        std::size_t polled = connections_.size();
        for (std::size_t i = 0; i < polled; ++i) {
            auto conn = connections_[i];
            auto& c = *conn;
            short re = fds[i + 2].revents;
            if (re & POLLIN) serviceRead(conn);
            // A hangup or error without readable data closes the connection; with data, the read
            // reports EOF itself.
            if (!c.peerGone && (re & (POLLHUP | POLLERR)) && !(re & POLLIN)) c.peerGone = true;
            if (!c.peerGone) serviceWrite(c);
        }
        if (fds[1].revents & POLLIN) acceptAll();

        now = clock_.continuousNow();
        // Runs after every round: a passed deadline, overflowed output or a gone peer removes the
        // connection, and closed makes its late replies drop.
        std::erase_if(connections_, [&](const std::shared_ptr<Connection>& c) {
            if (!c->peerGone) {
                auto d = deadline(*c);
                if (d && now >= *d) c->peerGone = true;  // silent, or stuck mid-frame
            }
            std::lock_guard lock(c->mutex);
            if (c->overflow) c->peerGone = true;
            if (c->peerGone) c->closed = true;
            return c->peerGone;
        });
    }
}

}  // namespace vtl::xpc
