// Where the listener agrees to put its socket, whom it lets in, and how long it waits for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "FanHelperTestSupport.h"
#include "platform/xpc/PeerCredentials.h"
#include "platform/xpc/XPCFrame.h"
#include "platform/xpc/XPCListener.h"

using namespace vtl;
using namespace vtl::xpc;
using namespace vtl::test;

namespace {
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

TEST(XPCListener, BindsOnlyWhereNobodyElseCanPlantTheSocket) {
    vtl::test::TempDir dir;
    Listener l;

    // Whoever may write the folder but its owner could replace the socket.
    for (mode_t mode : {0777, 0770, 0730, 1777}) {
        auto open = dir.path / fmt::format("open-{:o}", mode);
        std::filesystem::create_directory(open);
        ::chmod(open.c_str(), mode);
        EXPECT_TRUE(l.make(open / "s.sock")->bind()) << fmt::format("{:o}", mode);
        EXPECT_FALSE(std::filesystem::exists(open / "s.sock"));
    }

    auto file = dir.path / "not-a-socket";
    std::ofstream(file) << "keep me";
    EXPECT_TRUE(l.make(file)->bind());
    EXPECT_EQ(vtl::test::readText(file), "keep me");

    auto socket = dir.path / "run" / "s.sock";
    auto first = l.make(socket);
    ASSERT_FALSE(first->bind());
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    first.reset();  // stopping removes the socket file
    EXPECT_FALSE(std::filesystem::exists(socket));

    // A socket file left behind (as by a helper that was killed) is replaced.
    auto left = l.make(socket);
    ASSERT_FALSE(left->bind());
    EXPECT_FALSE(l.make(socket)->bind());
}

TEST(XPCListener, SilentAndStalledConnectionsAreClosedServedOnesStay) {
    vtl::test::TempDir dir;
    Listener l;
    XPCListenerOptions o;
    o.socketPath = dir.path / "run" / "s.sock";
    o.frameTimeout = std::chrono::milliseconds(200);
    o.idleTimeout = std::chrono::seconds(2);
    XPCListener listener(o, l.log.category("Test"), l.clock);
    ASSERT_FALSE(listener.bind());
    listener.resume([](std::vector<std::uint8_t> body, XPCReply reply) {
        reply.send(std::move(body));
        return true;
    });

    int served = rawConnect(o.socketPath);
    sendAll(served, encodeFrame(1, {1, 2, 3}));
    pollfd p{served, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    std::uint8_t reply[64];
    ASSERT_EQ(::recv(served, reply, sizeof reply, 0), ssize_t(kFrameHeaderSize + kRequestIdSize + 3));

    int silent = rawConnect(o.socketPath);
    int stalled = rawConnect(o.socketPath);
    sendAll(stalled, {0, 0, 0, 20, 0, 0});  // a frame that never ends
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(closedByPeer(stalled));
    p = {served, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection that has been served waits longer";
    EXPECT_TRUE(closedByPeer(served));  // until it has been idle for a while
    for (int fd : {served, silent, stalled}) ::close(fd);
}

TEST(PeerPolicy, AcceptsRootTheGroupAndTheTestUidOnly) {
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
    EXPECT_FALSE((PeerPolicy{}).accepts({1, 1000, 990, {990}}));
}

TEST(PeerCredentials, GroupsComeFromTheStatusLine) {
    EXPECT_EQ(parseStatusGroups("Name:\tx\nUid:\t1000\t1000\t1000\t1000\nGroups:\t4 27 990 \nNSpid:\t1\n"),
              (std::vector<gid_t>{4, 27, 990}));
    EXPECT_EQ(parseStatusGroups("Groups:\t\n"), std::vector<gid_t>{});
    EXPECT_FALSE(parseStatusGroups("Name:\tx\n"));
}
