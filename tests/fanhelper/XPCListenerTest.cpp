// Where the listener agrees to put its socket, whom it lets in, and how long it waits for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "FanHelperTestSupport.h"
#include "platform/xpc/PeerCredentials.h"
#include "platform/xpc/XPCFrame.h"
#include "platform/xpc/XPCListener.h"

using namespace vtl;
using namespace vtl::xpc;
using namespace vtl::test;

namespace {
// Bundles a log whose in-memory sink lets tests count logged lines, and builds listeners that
// differ from the default options only in socket path.
struct Listener {
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    Log log{sink};
    SystemClock clock;
    std::unique_ptr<XPCListener> make(const std::filesystem::path& socket) {
        XPCListenerOptions o;
        o.socketPath = socket;
        return std::make_unique<XPCListener>(o, log.category("Test"), clock);
    }
};
}  // namespace

// bind returns an error message on refusal and nothing on success, so EXPECT_TRUE means the
// listener refused.
TEST(XPCListener, BindsOnlyWhereNobodyElseCanPlantTheSocket) {
    vtl::test::TempDir dir;
    Listener l;

    // Whoever may write the folder but its owner could plant the socket first or replace it,
    // sticky or not.
    for (mode_t mode : {0777, 0770, 0730, 01777}) {
        auto open = dir.path / fmt::format("open-{:o}", mode);
        std::filesystem::create_directory(open);
        ::chmod(open.c_str(), mode);
        EXPECT_TRUE(l.make(open / "s.sock")->bind()) << fmt::format("{:o}", mode);
        EXPECT_FALSE(std::filesystem::exists(open / "s.sock"));
    }

    // A regular file at the socket path is refused and left with its contents, so bind never
    // removes what is not a socket.
    auto file = dir.path / "not-a-socket";
    std::ofstream(file) << "keep me";
    EXPECT_TRUE(l.make(file)->bind());
    EXPECT_EQ(vtl::test::readText(file), "keep me");

    // The test never creates "run", so a successful bind has to make it.
    auto socket = dir.path / "run" / "s.sock";
    auto first = l.make(socket);
    ASSERT_FALSE(first->bind());
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // Owner and group may read and write; others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    first.reset();  // stopping removes the socket file
    EXPECT_FALSE(std::filesystem::exists(socket));

    // A socket file left behind by a process that is gone (a helper that was killed) is
    // replaced; while a listener holds it, another is refused and the first keeps its socket.
    {
        // Binding without listening and then closing leaves a socket file that nobody accepts on,
        // as a killed process would.
        int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(stale);
    }
    auto left = l.make(socket);
    // The stale file is replaced, so this bind succeeds.
    ASSERT_FALSE(left->bind());
    auto refused = l.make(socket)->bind();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "another process is already listening on " + socket.string());
    // A successful connect shows the refused second bind did not unlink or take over the first
    // listener's socket.
    int fd = rawConnect(socket);
    EXPECT_GE(fd, 0) << "the first listener lost its socket";
    if (fd >= 0) ::close(fd);
}

TEST(XPCListener, SilentAndStalledConnectionsAreClosedServedOnesStay) {
    vtl::test::TempDir dir;
    Listener l;
    XPCListenerOptions o;
    o.socketPath = dir.path / "run" / "s.sock";
    // Connections that have not finished a frame within 200 ms are expected to be closed.
    o.frameTimeout = std::chrono::milliseconds(200);
    o.policy.extraUid = ::getuid();  // the default policy admits root alone; these tests run as anyone
    XPCListener listener(o, l.log.category("Test"), l.clock);
    ASSERT_FALSE(listener.bind());
    // Echoes every body back, so the reply length equals the request's.
    listener.resume([](std::vector<std::uint8_t> body, XPCReply reply) {
        reply.send(std::move(body));
        return true;
    });

    int served = rawConnect(o.socketPath);
    sendAll(served, encodeFrame(1, {1, 2, 3}));
    pollfd p{served, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    std::uint8_t reply[64];
    // 3 body bytes come back behind a frame header and request id.
    ASSERT_EQ(::recv(served, reply, sizeof reply, 0), ssize_t(kFrameHeaderSize + kRequestIdSize + 3));

    int silent = rawConnect(o.socketPath);
    int stalled = rawConnect(o.socketPath);
    sendAll(stalled, {0, 0, 0, 20, 0, 0});  // a frame that never ends
    // Neither connection completes a frame within 200 ms, so both are closed.
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(closedByPeer(stalled));
    p = {served, POLLIN, 0};
    // A poll timeout of 0 returning 0 means no data and no hangup, so the served connection is
    // still open.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection that has been served may stay quiet";
    for (int fd : {served, silent, stalled}) ::close(fd);
}

TEST(XPCListener, AFullListenerMakesRoomByClosingTheLongestQuietConnection) {
    struct Case {
        const char* limit;
        std::size_t perUid, total;
    };
    // In both cases the binding limit is 3 (per user, then in total), and every connection here
    // comes from the same uid.
    for (const Case& c : {Case{"per user", 3, 32}, Case{"in total", 8, 3}}) {
        SCOPED_TRACE(c.limit);
        vtl::test::TempDir dir;
        Listener l;
        XPCListenerOptions o;
        o.socketPath = dir.path / "run" / "s.sock";
        o.maxConnectionsPerUid = c.perUid;
        o.maxConnections = c.total;
        o.policy.extraUid = ::getuid();
        XPCListener listener(o, l.log.category("Test"), l.clock);
        ASSERT_FALSE(listener.bind());
        std::mutex mutex;
        std::vector<XPCReply> unanswered;  // a request the service is still working on
        listener.resume([&](std::vector<std::uint8_t> body, XPCReply reply) {
            // A body of {0} parks its reply, so its connection stays owed an answer; any other
            // body is echoed at once.
            if (body == std::vector<std::uint8_t>{0}) {
                std::lock_guard lock(mutex);
                unanswered.push_back(std::move(reply));
            } else {
                reply.send(std::move(body));
            }
            return true;
        });
        // Sends a parking request and waits until the service holds `requests` parked replies in
        // all.
        auto busyWith = [&](int fd, std::size_t requests) {
            sendAll(fd, encodeFrame(1, {0}));
            return waitFor([&] {
                std::lock_guard lock(mutex);
                return unanswered.size() == requests;
            });
        };
        // True when the 1-byte echo arrives within 10 s.
        auto served = [&](int fd) {
            sendAll(fd, encodeFrame(2, {7}));
            pollfd p{fd, POLLIN, 0};
            std::uint8_t reply[64];
            return ::poll(&p, 1, 10000) == 1 &&
                   ::recv(fd, reply, sizeof reply, 0) == ssize_t(kFrameHeaderSize + kRequestIdSize + 1);
        };

        // Three connections fill the limit: busy is owed a reply, older was last active before
        // newer.
        int busy = rawConnect(o.socketPath), older = rawConnect(o.socketPath), newer = rawConnect(o.socketPath);
        ASSERT_TRUE(busyWith(busy, 1));
        ASSERT_TRUE(served(older));
        ASSERT_TRUE(served(newer));

        // A fourth arrival makes room by closing older, the quietest connection not owed a reply,
        // instead of being refused.
        int extra = rawConnect(o.socketPath);
        EXPECT_TRUE(closedByPeer(older));
        EXPECT_TRUE(served(extra));
        EXPECT_TRUE(served(newer));
        pollfd p{busy, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection owed a reply is never the one closed";

        // With every connection waiting for the service, new ones are turned away, and said so
        // once per interval.
        ASSERT_TRUE(busyWith(newer, 2));
        // Now all three connections are owed replies, so none can be closed to make room.
        ASSERT_TRUE(busyWith(extra, 3));
        int late = rawConnect(o.socketPath), later = rawConnect(o.socketPath);
        EXPECT_TRUE(closedByPeer(late));
        EXPECT_TRUE(closedByPeer(later));
        // Two turned-away connections produce a single log line.
        EXPECT_EQ(l.sink->count("Rejected connection"), 1u);
        for (int fd : {busy, older, newer, extra, late, later}) ::close(fd);
    }
}

TEST(PeerPolicy, AcceptsRootTheGroupAndTheTestUidOnly) {
    // Admits group 990 and uid 1234 besides root.
    PeerPolicy policy{gid_t(990), uid_t(1234)};
    struct Case {
        PeerCredentials peer;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{1, 0, 0, {}}, true},                // root
        {{1, 1000, 990, {}}, true},           // primary group
        {{1, 1000, 1000, {27, 990}}, true},   // supplementary group
        {{1, 1234, 1234, {}}, true},          // the test mode's uid
        {{1, 1000, 1000, {27, 100}}, false},  // someone else
        {{1, 65534, 65534, {}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.accepts(c.peer), c.accepted) << c.peer.uid << "/" << c.peer.gid;
    // A default-constructed policy refuses even a member of group 990.
    EXPECT_FALSE((PeerPolicy{}).accepts({1, 1000, 990, {990}}));
}

TEST(PeerCredentials, GroupsComeFromTheStatusLine) {
    // Groups are read from the Groups: line; a trailing space is tolerated.
    EXPECT_EQ(parseStatusGroups("Name:\tx\nUid:\t1000\t1000\t1000\t1000\nGroups:\t4 27 990 \nNSpid:\t1\n"),
              (std::vector<gid_t>{4, 27, 990}));
    // An empty Groups: line gives an empty list, while a missing line gives no result at all.
    EXPECT_EQ(parseStatusGroups("Groups:\t\n"), std::vector<gid_t>{});
    EXPECT_FALSE(parseStatusGroups("Name:\tx\n"));
}

TEST(XPCConnection, SendsNothingToASocketServedByAnotherUserThanTheRequiredOne) {
    vtl::test::TempDir dir;
    Listener l;
    auto socket = dir.path / "run" / "s.sock";
    auto listener = l.make(socket);
    ASSERT_FALSE(listener->bind());
    XPCConnection::ConnectError error;
    // The listener runs as this process's uid, so requiring any other uid fails with wrongPeer.
    EXPECT_FALSE(XPCConnection::connect(socket, ::getuid() + 1, &error));
    EXPECT_TRUE(error.wrongPeer);
    EXPECT_TRUE(XPCConnection::connect(socket, ::getuid(), &error));
    // A path with nothing at it reports the connect errno, ENOENT.
    EXPECT_FALSE(XPCConnection::connect(dir.path / "none.sock", ::getuid(), &error));
    EXPECT_EQ(error.errnoValue, ENOENT);
}
