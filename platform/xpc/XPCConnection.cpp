/*
 * Keeps the socket, the waiting reply handlers and the invalidation handler in a shared State
 * owned by both the connection and its reader thread, so the state outlives the object when it is
 * destroyed from its own reader. send registers a handler under a fresh id, then writes the frame
 * under a separate write lock. The reader decodes reply frames and hands each to the handler
 * waiting on its id. On EOF, a read error or a bad frame, it shuts the socket and runs finish.
 */
#include "platform/xpc/XPCConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/xpc/FrameDecoder.h"
#include "platform/xpc/XPCFrame.h"

namespace vtl::xpc {

struct XPCConnection::State {
    explicit State(int f) : fd(f) {}
    ~State() { ::close(fd); }

    // Only marks the state invalid and shuts the socket both ways; the blocked read then returns
    // and the reader thread runs finish. Repeated calls do nothing.
    void shutdown() {
        std::lock_guard lock(mutex);
        if (!valid) return;
        valid = false;
        ::shutdown(fd, SHUT_RDWR);
    }

    // Fails every waiting request and tells the owner, once.
    void finish() {
        // Handlers are moved out under the lock and called after it is released, so a handler may
        // call send or isValid without deadlocking. A send after this point fails at once because
        // valid is false.
        std::map<std::uint64_t, ReplyHandler> waiting;
        std::function<void()> onInvalid;
        {
            std::lock_guard lock(mutex);
            valid = false;
            waiting.swap(pending);
            onInvalid = std::move(invalidation);
            invalidation = nullptr;
        }
        for (auto& [id, handler] : waiting) handler(std::nullopt);
        if (onInvalid) onInvalid();
    }

    void read() {
        FrameDecoder decoder;
        std::uint8_t buf[4096];
        bool sound = true;
        while (sound) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !decoder.feed(buf, std::size_t(n))) break;
            while (auto payload = decoder.next()) {
                // A payload shorter than a request id breaks the protocol and ends reading.
                if (payload->size() < kRequestIdSize) {
                    sound = false;
                    break;
                }
                std::uint64_t id = 0;
                for (std::size_t i = 0; i < kRequestIdSize; ++i) id = (id << 8) | (*payload)[i];
                ReplyHandler handler;
                {
                    std::lock_guard lock(mutex);
                    auto it = pending.find(id);
                    // A reply whose id has no waiting handler, such as a second reply to one
                    // request, is dropped.
                    if (it != pending.end()) {
                        handler = std::move(it->second);
                        pending.erase(it);
                    }
                }
                if (handler) handler(std::vector<std::uint8_t>(payload->begin() + kRequestIdSize, payload->end()));
            }
            if (decoder.failed()) break;
        }
        shutdown();
        finish();
    }

    int fd;
    std::mutex mutex;  // guards the fields below
    std::mutex writeMutex;
    bool valid = true;
    // Starts at 1 because send uses id 0 to mean that the request was refused.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, ReplyHandler> pending;
    std::function<void()> invalidation;
};

std::unique_ptr<XPCConnection> XPCConnection::connect(const std::filesystem::path& socketPath, std::string* error) {
    ConnectError failure;
    auto c = connect(socketPath, std::nullopt, &failure);
    if (!c && error) *error = failure.text;
    return c;
}

std::unique_ptr<XPCConnection> XPCConnection::connect(const std::filesystem::path& socketPath,
                                                      std::optional<uid_t> requiredPeerUid, ConnectError* error) {
    auto fail = [&](int err, std::string text) -> std::unique_ptr<XPCConnection> {
        if (error) *error = ConnectError{err, false, std::move(text)};
        return nullptr;
    };
    sockaddr_un addr{};
    std::string p = socketPath.string();
    if (p.empty() || p.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG, "socket path too long");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno, std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        return fail(err, std::strerror(err));
    }
    if (requiredPeerUid) {
        ucred cred{};
        socklen_t len = sizeof cred;
        // A failed getsockopt counts as a wrong peer too, so a server that cannot be checked is
        // never used.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != *requiredPeerUid) {
            ::close(fd);
            if (error) *error = ConnectError{0, true, "the socket is served by another user"};
            return nullptr;
        }
    }
    return std::unique_ptr<XPCConnection>(new XPCConnection(std::make_shared<State>(fd)));
}

XPCConnection::XPCConnection(std::shared_ptr<State> state) : state_(std::move(state)) {
    reader_ = std::thread([s = state_] { s->read(); });
}

XPCConnection::~XPCConnection() {
    state_->shutdown();
    if (reader_.get_id() == std::this_thread::get_id())
        reader_.detach();  // destroyed from one of its own handlers; the thread keeps the state alive
    else if (reader_.joinable())
        reader_.join();
}

void XPCConnection::send(const std::vector<std::uint8_t>& body, ReplyHandler onReply) {
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        // Refused when the connection is closed or the payload would exceed the frame limit; the
        // handler then gets nothing at once, outside the lock.
        if (!state_->valid || body.size() + kRequestIdSize > kMaxFramePayload) {
            id = 0;
        } else {
            id = state_->nextId++;
            state_->pending.emplace(id, std::move(onReply));
        }
    }
    if (id == 0) {
        if (onReply) onReply(std::nullopt);
        return;
    }
    auto frame = encodeFrame(id, body);
    // The write lock keeps frames from concurrent senders from interleaving on the stream. The
    // handler is registered before writing, so a reply that arrives during the write still finds
    // it.
    std::lock_guard lock(state_->writeMutex);
    std::size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(state_->fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reader sees the broken socket too and fails this request with the rest.
            state_->shutdown();
            return;
        }
        done += std::size_t(n);
    }
}

void XPCConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    // A handler set after finish has run is never called, since finish has already taken and
    // cleared the old one.
    state_->invalidation = std::move(handler);
}

void XPCConnection::invalidate() { state_->shutdown(); }

bool XPCConnection::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

}  // namespace vtl::xpc
