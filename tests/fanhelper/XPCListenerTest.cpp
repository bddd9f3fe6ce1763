// Where the listener agrees to put its socket, and whom it lets in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "FanHelperTestSupport.h"
#include "platform/xpc/PeerCredentials.h"
#include "platform/xpc/XPCListener.h"

using namespace vtl;
using namespace vtl::xpc;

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

    auto open = dir.path / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_TRUE(l.make(open / "s.sock")->bind()) << "world-writable folder";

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
