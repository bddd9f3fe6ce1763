// The real daemon binary as a child process: test mode on a temporary socket with the
// simulated SMC. Every wait has a deadline; nothing sleeps for a fixed time.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iterator>

#include <fmt/format.h>

#include "FanHelperTestSupport.h"
#include "platform/xpc/XPCFrame.h"
#include "shared/FanControlXPCCodec.h"

using namespace vtl;
using namespace vtl::test;
using namespace std::chrono_literals;

namespace {

// Holds one daemon's temporary directory, the socket and audit paths inside it, and the child
// process. `dir` is declared first because members are built in declaration order, so its path
// exists when `socket` and `audit` are computed from it. The run and log folders are not made
// here: the help test at the end shows that a daemon that never starts leaves them absent, so the
// daemon creates them itself.
struct Daemon {
    TempDir dir;
    std::filesystem::path socket = dir.path / "run" / "fanhelper.sock";
    std::filesystem::path audit = dir.path / "log" / "fan-audit.log";
    // Held through a pointer so that `start` can replace it with a new child once the previous one
    // has exited, as the restart tests do with the same socket and audit paths.
    std::unique_ptr<DaemonProcess> process;

    // The simulated SMC, unless `extra` names another.
    explicit Daemon(std::vector<std::string> extra = {}) { start(std::move(extra)); }

    // Builds the command line from the fixed paths plus the current user as the allowed uid. The
    // simulated SMC is added only when `extra` brings no hwmon root, so each daemon has exactly
    // one fan source. `extra` goes last: Daemon({"--lease-seconds", "1"}) runs with "...
    // --allow-uid <uid> --smc sim --lease-seconds 1".
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--socket",     socket.string(), "--audit-log",
                                         audit.string(), "--allow-uid",   std::to_string(::getuid())};
        // std::find compares whole elements, so only an argument exactly equal to "--hwmon-root"
        // counts, not a "--hwmon-root=..." form.
        if (std::find(extra.begin(), extra.end(), "--hwmon-root") == extra.end())
            args.insert(args.end(), {"--smc", "sim"});
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<DaemonProcess>(args);
    }
    // A client once the daemon answers a ping.
    std::unique_ptr<BlockingClient> client() {
        // Holds the last attempt, kept across the retries of waitFor.
        std::unique_ptr<BlockingClient> c;
        // Connecting and pinging are retried together until a ping returns the expected answer or
        // waitFor's deadline passes. This covers both the socket not existing yet and a socket
        // that exists before the daemon answers.
        waitFor([&] {
            c = BlockingClient::connect(socket);
            return c && c->ping() == kPingAnswer;
        });
        return c;
    }
    std::vector<std::string> auditTexts() {
        std::vector<std::string> out;
        // Each audit line starts with a 20-character timestamp and two spaces, as the service test
        // checks, so substr(22) leaves only the text. Shorter lines are kept whole rather than
        // cut.
        for (auto& l : lines(readText(audit))) out.push_back(l.size() > 22 ? l.substr(22) : l);
        return out;
    }
    // Matches one whole stripped line exactly, not a substring. It rereads the file on each call,
    // which is what lets it serve as a waitFor condition while the daemon keeps appending.
    bool audited(const std::string& text) {
        auto all = auditTexts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

// Root may connect as anyone once the path is open to everyone: only the peer check stands
// in the way. The socket's folder is the daemon's, made under whatever umask it was given.
void openToEveryone(const Daemon& d) {
    // 0711 lets other users pass through the temporary directory and the run folder without
    // listing them, and 0666 lets any user open the socket. Call it only after the daemon has made
    // its socket, for example after `client()` has returned.
    std::filesystem::permissions(d.dir.path, std::filesystem::perms(0711));
    std::filesystem::permissions(d.socket.parent_path(), std::filesystem::perms(0711));
    std::filesystem::permissions(d.socket, std::filesystem::perms(0666));
}

// Counts the entries of /proc/<pid>/fd, one per open descriptor. If the folder cannot be opened or
// read, the loop stops and returns the count so far, which is 0 when the process is gone.
std::size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The entries of /proc/<pid>/fd are named by their decimal descriptor numbers, so the largest
// parsed name is the highest open descriptor. It returns -1 when nothing could be read.
int highestDescriptor(pid_t pid) {
    std::error_code ec;
    int highest = -1;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        highest = std::max(highest, std::stoi(it->path().filename().string()));
    return highest;
}

// User and system CPU time the process has used so far.
double cpuSeconds(pid_t pid) {
    // The second field of /proc/<pid>/stat is the command name in parentheses and may itself hold
    // spaces or ')'. Parsing therefore starts two characters after the last ')', which skips ") ".
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    // After the cut the first token is the state, the third field of the stat line, so f[11] and
    // f[12] are the fourteenth and fifteenth fields: user and system time in clock ticks.
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() < 13) return 0;
    // Ticks divided by _SC_CLK_TCK give seconds. For example, 30 + 20 ticks at 100 ticks per
    // second give 0.5.
    return double(std::stoull(f[11]) + std::stoull(f[12])) / double(::sysconf(_SC_CLK_TCK));
}

// True only when a reply arrived and both its flag and its message match. Passing std::nullopt for
// `message` requires the reply to carry no message at all.
bool sameResult(const std::optional<BlockingClient::Result>& r, bool ok, std::optional<std::string> message) {
    return r && r->ok == ok && r->message == message;
}

}  // namespace

// Only the accepted writes, the refused non-fan key and the restore reach the audit. The refused
// mode and RPM values leave no line, as the five-entry list at the end shows.
TEST(FanHelperDaemon, WritesLandAreAuditedAndRefusalsCarryTheirTexts) {
    Daemon d;
    auto c = d.client();
    ASSERT_TRUE(c);
    auto status = c->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("smcOpen"), "1");
    EXPECT_EQ(status->at("fanCount"), "2");
    EXPECT_EQ(status->at("model"), "Mac14,12");

    EXPECT_TRUE(sameResult(c->write("F0Md", 1), true, std::nullopt));
    // The target may be sent as a float. Fan 0 is already forced by the mode write, so the forced
    // set stays "0".
    EXPECT_TRUE(sameResult(c->write("F0Tg", 2500, true), true, std::nullopt));
    EXPECT_EQ(c->status()->at("forcedFans"), "0");

    EXPECT_TRUE(sameResult(c->write("B0AT", 1), false, "Refused: B0AT is not a fan-control key"));
    EXPECT_TRUE(sameResult(c->write("F0Md", 2), false, "Bad mode value"));
    // A mode value flagged as float is refused even though its value, 1, is a valid mode.
    EXPECT_TRUE(sameResult(c->write("F0Md", 1, true), false, "Bad mode value"));
    EXPECT_TRUE(sameResult(c->write("F0Tg", 12001), false, "RPM out of range"));
    EXPECT_TRUE(sameResult(c->write("F0Tg", 1000), false, "RPM out of range"));  // below the fan's minimum

    EXPECT_TRUE(sameResult(c->restoreAuto(), true, std::nullopt));
    // An empty forced set is reported as an empty string, not as a missing key.
    EXPECT_EQ(c->status()->at("forcedFans"), "");
    // The restore line names only the fans that were forced, here fan 0, not every fan the machine
    // has.
    EXPECT_EQ(d.auditTexts(), (std::vector<std::string>{startLine("model=Mac14,12 fans=2"), "write F0Md=1",
                                                        "write F0Tg=2500", "REJECTED non-fan key B0AT",
                                                        "restore \u2192 automatic (app requested); fans=[0]"}));
}

TEST(FanHelperDaemon, ShortenedLeaseReturnsTheFanToAutomatic) {
    // With the lease cut to one second, the status echoes "1" and the forced fan should come back
    // within a few polls.
    Daemon d({"--lease-seconds", "1"});
    auto c = d.client();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status()->at("leaseSeconds"), "1");
    ASSERT_TRUE(sameResult(c->write("F1Md", 1), true, std::nullopt));
    // Polls the status until the forced set is empty, which happens once the one-second lease
    // after the write has lapsed.
    EXPECT_TRUE(waitFor([&] {
        auto s = c->status();
        return s && s->at("forcedFans").empty();
    }));
    EXPECT_TRUE(waitFor([&] { return d.audited("restore \u2192 automatic (lease expired); fans=[1]"); }));
    // The fail-safe line is written alongside the restore line; the service test shows it comes
    // just before the restore.
    EXPECT_TRUE(d.audited("lease expired \u2014 fail-safe"));
}

TEST(FanHelperDaemon, TestModeDrivesAHwmonTreeAndKeepsItsModesWhereTold) {
    HwmonTree tree(true, "5");
    // --enable-state names where the daemon keeps a record of the modes it changed. It must be
    // non-empty while a fan is forced and empty again after the restore.
    Daemon d({"--hwmon-root", tree.dir.path.string(), "--enable-state", tree.state.string(), "--lease-seconds", "1"});
    auto c = d.client();
    ASSERT_TRUE(c);
    auto status = c->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("fanCount"), "1");
    EXPECT_EQ(status->at("leaseSeconds"), "1");

    ASSERT_TRUE(sameResult(c->write("F0Md", 1), true, std::nullopt));
    ASSERT_TRUE(sameResult(c->write("F0Tg", 1800), true, std::nullopt));
    // Fan 0 of the protocol maps to the chip's fan1 files: the mode write sets the enable value to
    // "1" and the target lands in fan1_target.
    EXPECT_EQ(tree.enable(), "1");
    EXPECT_EQ(tree.value("fan1_target"), "1800");
    EXPECT_FALSE(std::filesystem::is_empty(tree.state));

    // The lease runs out: the chip's own automatic mode comes back and the record goes.
    EXPECT_TRUE(waitFor([&] { return d.audited("restore \u2192 automatic (lease expired); fans=[0]"); }));
    // After the lease, the enable value goes back to the "5" the tree started with, not to a fixed
    // automatic value.
    EXPECT_EQ(tree.enable(), "5");
    EXPECT_TRUE(std::filesystem::is_empty(tree.state));
}

// Its unit hides root's home from it: the daemon reads no settings of the user it runs as, so a
// start never logs a refused read there.
TEST(FanHelperDaemon, ReadsNoSettingsFromTheHomeItRunsIn) {
    // The environment is changed before the child is spawned, because the child takes its copy at
    // spawn time.
    HwmonTree tree(true, "5");
    TempDir config;
    // A folder where a file is expected, so any attempt to read these settings fails and would be
    // reported on stderr.
    std::filesystem::create_directories(config.path / "vantorel" / "updates.json");  // unreadable as a file
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    TempDir dir;
    const auto socket = dir.path / "run" / "fanhelper.sock";
    DaemonProcess daemon({"--socket", socket.string(), "--audit-log", (dir.path / "log" / "fan-audit.log").string(),
                          "--allow-uid", std::to_string(::getuid()), "--hwmon-root", tree.dir.path.string(),
                          "--enable-state", tree.state.string()},
                         DaemonProcess::Stderr::capture);
    // Put back right after the spawn: the daemon already holds its own copy, and later tests in
    // the same process see the original value.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(waitFor([&] {
        auto c = BlockingClient::connect(socket);
        return c && c->ping() == kPingAnswer;
    }));
    // Stopping the daemon and waiting for its exit before reading the captured stderr means the
    // whole output, including the start, is in hand.
    daemon.signal(SIGTERM);
    ASSERT_TRUE(daemon.waitExit());
    const std::string errors = daemon.errors();
    EXPECT_EQ(errors.find("updates.json"), std::string::npos) << errors;
    // The "listening" check shows the capture really holds the daemon's startup output, so the
    // absence of "updates.json" in it means something.
    EXPECT_NE(errors.find("listening"), std::string::npos) << errors;
}

TEST(FanHelperDaemon, TerminationSignalsRestoreAndExitCleanly) {
    // Each signal gets a fresh daemon, and SCOPED_TRACE prints the signal number with any failure
    // inside the loop.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(signo);
        Daemon d;
        auto c = d.client();
        ASSERT_TRUE(c);
        ASSERT_TRUE(sameResult(c->write("F1Md", 1), true, std::nullopt));
        d.process->signal(signo);
        auto status = d.process->waitExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        // Every one of these signals must lead to exit status 0, a shutdown restore naming the
        // forced fan 1 as the last audit line, and removal of the socket file.
        EXPECT_EQ(d.auditTexts().back(), "restore \u2192 automatic (shutdown); fans=[1]");
        EXPECT_FALSE(std::filesystem::exists(d.socket));
    }
}

// Two starts on the same paths: the audit file is appended to rather than replaced, and the second
// start holds no forced fans.
TEST(FanHelperDaemon, EachStartBeginsFromAutomaticAndAppendsToTheLog) {
    Daemon d;
    ASSERT_TRUE(d.client());
    d.process->signal(SIGTERM);
    ASSERT_TRUE(d.process->waitExit());
    // Reuses the same socket and audit paths; the first process has already exited, so the socket
    // is free.
    d.start();
    auto c = d.client();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status()->at("forcedFans"), "");
    EXPECT_EQ(d.auditTexts(), (std::vector<std::string>{startLine("model=Mac14,12 fans=2"),
                                                        startLine("model=Mac14,12 fans=2")}));
    struct stat st {};
    ASSERT_EQ(::stat(d.audit.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits: the audit log must be 0644 and the socket
    // 0660.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(d.socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(FanHelperDaemon, MisbehavingClientsAreDroppedWhileOthersKeepWorking) {
    Daemon d({"--lease-seconds", "1"});
    auto good = d.client();
    ASSERT_TRUE(good);

    // Half a frame: the connection just waits, holding up nobody.
    int half = rawConnect(d.socket);
    ASSERT_GE(half, 0);
    // A whole ping request with id 1, of which only the first six bytes are sent now. The rest is
    // sent after the other checks, so the daemon must keep the partial read waiting all that time.
    auto frame = xpc::encodeFrame(1, FanControlXPCCodec::encodeRequest({FanControlOperation::ping, "", 0, false}));
    sendAll(half, std::vector<std::uint8_t>(frame.begin(), frame.begin() + 6));

    // A length far above the limit.
    int huge = rawConnect(d.socket);
    ASSERT_GE(huge, 0);
    sendAll(huge, {0x7F, 0xFF, 0xFF, 0xFF, 0, 0});
    // A whole frame whose body is garbage.
    int garbage = rawConnect(d.socket);
    ASSERT_GE(garbage, 0);
    sendAll(garbage, xpc::encodeFrame(2, {0xDE, 0xAD, 0xBE, 0xEF}));
    // A frame too short to carry a request id.
    int noId = rawConnect(d.socket);
    ASSERT_GE(noId, 0);
    sendAll(noId, {0, 0, 0, 3, 1, 2, 3});

    // Each of the three broken clients must be closed by the daemon. The half-frame connection is
    // expected to stay open.
    EXPECT_TRUE(closedByPeer(huge));
    EXPECT_TRUE(closedByPeer(garbage));
    EXPECT_TRUE(closedByPeer(noId));

    // The stalled client holds up neither the queue nor the lease timer.
    ASSERT_TRUE(sameResult(good->write("F0Md", 1), true, std::nullopt));
    EXPECT_TRUE(waitFor([&] { return d.audited("restore \u2192 automatic (lease expired); fans=[0]"); }));
    EXPECT_EQ(good->ping(), kPingAnswer);

    // The half frame, once finished, is answered like any other request.
    sendAll(half, std::vector<std::uint8_t>(frame.begin() + 6, frame.end()));
    // Waits up to 10 s for the reply to arrive.
    pollfd p{half, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    std::uint8_t reply[64];
    ssize_t n = ::recv(half, reply, sizeof reply, 0);
    ASSERT_GT(n, 12);
    // The first twelve bytes of the reply are skipped, and the ping answer is decoded from the
    // rest. The earlier check n > 12 makes sure there is a rest to decode.
    EXPECT_EQ(FanControlXPCCodec::decodePing(std::span<const std::uint8_t>(reply + 12, std::size_t(n) - 12)),
              kPingAnswer);
    for (int fd : {half, huge, garbage, noId}) ::close(fd);
}

TEST(FanHelperDaemon, PeerOutsideTheAllowedUsersIsTurnedAway) {
    // Switching to another uid requires root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Daemon d;
    ASSERT_TRUE(d.client());
    openToEveryone(d);
    auto frame = xpc::encodeFrame(1, FanControlXPCCodec::encodeRequest({FanControlOperation::ping, "", 0, false}));
    std::string path = d.socket.string();

    // The child drops its supplementary groups first, then the gid, then the uid. Once the uid is
    // no longer root, the other two calls would be refused. Exit codes 10 to 13 tell which step
    // failed, and 0 means the daemon closed the connection without answering.
    pid_t child = ::fork();
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(10);
        int fd = rawConnect(path);
        if (fd < 0) ::_exit(11);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) ::_exit(12);
        char buf[64];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ::_exit(n <= 0 ? 0 : 13);  // closed without an answer
    }
    int status = 0;
    // waitpid with WNOHANG inside waitFor bounds the wait for the child to 15 s instead of
    // blocking.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Turning away another user must leave the daemon serving the allowed one.
    auto c = BlockingClient::connect(d.socket);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ping(), kPingAnswer);
}

TEST(FanHelperDaemon, IdleConnectionsOfOneUserLeaveAnotherUserServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as two different users";
    const uid_t hog = 65534;
    // The daemon allows both the current user and `hog`, so the forty connections of `hog` are
    // accepted. What is tested is that they do not starve the other user.
    Daemon d({"--allow-uid", std::to_string(hog)});
    ASSERT_TRUE(d.client());
    openToEveryone(d);
    // `ready` tells the parent that the child's connections are open. `release` keeps the child
    // waiting until the parent closes the write end, at which point the child's read sees end of
    // file. O_CLOEXEC does not affect fork, so each side closes the ends it does not use.
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    std::string path = d.socket.string();

    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);  // so that the parent closing its end ends the wait below
        if (::setgroups(0, nullptr) != 0 || ::setresgid(hog, hog, hog) != 0 || ::setresuid(hog, hog, hog) != 0)
            ::_exit(10);
        // Forty connections that never say a word, held until the parent is done.
        for (int i = 0; i < 40; ++i) rawConnect(path);
        char b = 1;
        if (::write(ready[1], &b, 1) != 1) ::_exit(11);
        [[maybe_unused]] auto n = ::read(release[0], &b, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    pollfd p{ready[0], POLLIN, 0};
    // Waits up to 15 s for the child's byte before testing the other user.
    ASSERT_EQ(::poll(&p, 1, 15000), 1);

    // With forty idle connections from `hog`, the current user must still connect and be answered.
    auto other = BlockingClient::connect(d.socket);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->ping(), kPingAnswer);

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15s));
    // The child exits 0 only after it was released, and its forty connections close with it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FanHelperDaemon, OutOfDescriptorsItRestsAndStillHandsTheFanBack) {
    HwmonTree tree(true, "5");
    // A 4 s lease leaves time to fill the descriptors and measure the idle CPU before the restore.
    Daemon d({"--hwmon-root", tree.dir.path.string(), "--lease-seconds", "4"});
    auto c = d.client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(sameResult(c->write("F0Md", 1), true, std::nullopt));
    ASSERT_TRUE(sameResult(c->write("F0Tg", 1500), true, std::nullopt));
    ASSERT_EQ(tree.enable(), "1");

    // From now on the daemon may hold a few more descriptors than it has: fill them with clients.
    const pid_t pid = d.process->pid();
    // Only the soft limit is lowered, the hard limit read back is kept. If the highest open
    // descriptor is 9, the limit becomes 12, so descriptors 0 to 11 may be open.
    const int limit = highestDescriptor(pid) + 3;
    rlimit rl{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &rl), 0);
    rl.rlim_cur = rlim_t(limit);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &rl, nullptr), 0);
    std::vector<std::unique_ptr<BlockingClient>> held;
    // Each held client's ping shows that the daemon took the connection in, so the open count
    // rises with it. The bound of seven clients makes the test fail instead of looping when the
    // count stops rising.
    while (openDescriptors(pid) < std::size_t(limit)) {
        ASSERT_LT(held.size(), 7u) << "the daemon's descriptors do not fill up";
        held.push_back(BlockingClient::connect(d.socket));
        ASSERT_TRUE(held.back());
        ASSERT_EQ(held.back()->ping(), kPingAnswer);
    }

    // One more finds no descriptor: it is turned away at once (a silent connection that had
    // been taken in would stay for the 5 s of its first frame).
    int extra = rawConnect(d.socket);
    ASSERT_GE(extra, 0);
    // Being closed within 3 s, sooner than the first-frame wait the comment above mentions, shows
    // that the connection was refused rather than accepted.
    EXPECT_TRUE(closedByPeer(extra, 3s));
    ::close(extra);

    // Until the lease runs out the daemon has nothing to do, and must not spin; the restore
    // then needs no descriptor it does not hold.
    const double before = cpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    // A connection that stays pending while the daemon is full, across the whole lease restore.
    // Its result is not checked.
    int waiting = rawConnect(d.socket);
    EXPECT_TRUE(waitFor([&] { return tree.enable() == "5"; }));
    const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU time used while the daemon waits must stay under a fifth of the wall time. For a 3 s
    // wait, that is less than 0.6 s.
    EXPECT_LT(cpuSeconds(pid) - before, 0.2 * window) << "over " << window << " s";
    EXPECT_TRUE(waitFor([&] { return d.audited("restore \u2192 automatic (lease expired); fans=[0]"); }));

    // Descriptors free again: served as before.
    ::close(waiting);
    // Clearing `held` closes those clients, freeing their descriptors in the daemon for the new
    // client below.
    held.clear();
    auto again = d.client();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status()->at("forcedFans"), "");
}

// A run folder that its group may write makes the daemon exit with status 1 before it creates any
// socket there.
TEST(FanHelperDaemon, RefusesASocketFolderItsGroupCanWrite) {
    TempDir dir;
    auto folder = dir.path / "run";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0770);
    DaemonProcess daemon(
        {"--socket", (folder / "s.sock").string(), "--smc", "sim", "--audit-log", (dir.path / "audit.log").string()});
    auto status = daemon.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "s.sock"));
}

// A second helper on the socket of one that serves ends at once and touches no fan (its start
// would return the first one's fans to automatic); once the first is gone without a word, its
// socket is stale and the next start takes it.
TEST(FanHelperDaemon, ASecondHelperOnTheSameSocketRefusesToStart) {
    HwmonTree tree(true, "5");
    Daemon first({"--hwmon-root", tree.dir.path.string(), "--enable-state", tree.state.string()});
    auto c = first.client();
    ASSERT_TRUE(c);
    ASSERT_TRUE(sameResult(c->write("F0Md", 1), true, std::nullopt));
    ASSERT_EQ(tree.enable(), "1");

    // The second helper gets the same socket, audit log, tree and record folder as the one already
    // serving.
    DaemonProcess second({"--socket", first.socket.string(), "--audit-log", first.audit.string(), "--allow-uid",
                          std::to_string(::getuid()), "--hwmon-root", tree.dir.path.string(), "--enable-state",
                          tree.state.string()},
                         DaemonProcess::Stderr::capture);
    auto status = second.waitExit();
    // A status means the process exited on its own within waitExit's deadline.
    ASSERT_TRUE(status) << "the second helper runs on";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    const std::string errors = second.errors();
    EXPECT_NE(errors.find("another process is already listening on " + first.socket.string()), std::string::npos)
        << errors;
    // The first helper's fan is still forced, both in the tree and in its own status.
    EXPECT_EQ(tree.enable(), "1");
    EXPECT_EQ(c->status()->at("forcedFans"), "0");
    // The unit's stop hook after that failed start hands back nothing behind the first one's back.
    DaemonProcess stopHook({"--restore-only", "--socket", first.socket.string(), "--hwmon-root", tree.dir.path.string(),
                            "--enable-state", tree.state.string()},
                           DaemonProcess::Stderr::capture);
    status = stopHook.waitExit();
    ASSERT_TRUE(status);
    // A restore-only run against a socket that is served exits with 1 and leaves both the enable
    // value and the records untouched.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(stopHook.errors().find("A fan helper serves on " + first.socket.string()), std::string::npos);
    EXPECT_EQ(tree.enable(), "1");
    EXPECT_FALSE(std::filesystem::is_empty(tree.state));
    EXPECT_EQ(c->status()->at("forcedFans"), "0");
    auto again = BlockingClient::connect(first.socket);
    ASSERT_TRUE(again) << "the first helper's socket is gone";
    // The socket still reaches the first helper; neither refused run removed it.
    EXPECT_TRUE(again->ping().value_or("").starts_with("ok "));
    const auto texts = first.auditTexts();
    // Exactly one line starting with "helper " across all three runs, so neither refused run
    // appended a line of its own.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const auto& t) { return t.starts_with("helper "); }), 1);

    c.reset();
    again.reset();
    // SIGKILL gives the first helper no chance to clean up, so its socket file stays behind, as
    // the next assertion checks, for the new start to take over.
    first.process->signal(SIGKILL);
    ASSERT_TRUE(first.process->waitExit());
    ASSERT_TRUE(std::filesystem::exists(first.socket));
    first.start({"--hwmon-root", tree.dir.path.string(), "--enable-state", tree.state.string()});
    ASSERT_TRUE(first.client());
    // The new start's baseline restore returns the fan the killed helper had forced to the tree's
    // original "5".
    EXPECT_EQ(tree.enable(), "5");
}

TEST(FanHelperDaemon, ProbePrintsTheFansAndTouchesNothing) {
    TempDir dir;
    auto audit = dir.path / "fan-audit.log";
    // The probe runs without a socket; it must exit 0, print the fans and leave the audit file
    // uncreated.
    DaemonProcess probe({"--smc", "sim", "--audit-log", audit.string(), "--probe"});
    auto status = probe.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(probe.output(),
              "fanCount=2\n"
              "Fan 0: Ac=1200 Tg=1200 Mn=1200 Mx=5779 Md=0\n"
              "Fan 1: Ac=1250 Tg=1250 Mn=1200 Mx=6241 Md=0\n");
    EXPECT_FALSE(std::filesystem::exists(audit));
}

// Eleven fans on two chips: each one has readings of its own, and the eleventh, which the
// protocol's one-digit keys cannot name, is never written, whatever name a client tries.
TEST(FanHelperDaemon, ElevenFansOnTwoChipsKeepTheirOwnReadingsAndTheEleventhIsReadOnly) {
    TempDir dir;
    // Copied into a temporary folder so that the writes below never change the fixture.
    std::filesystem::copy(std::filesystem::path(VTL_FIXTURES) / "sysroot-hwmon-eleven-fans", dir.path,
                          std::filesystem::copy_options::recursive);
    const auto second = dir.path / "sys" / "class" / "hwmon" / "hwmon1";
    auto value = [&](const std::string& name) {
        auto text = readText(second / name);
        return text.substr(0, text.find('\n'));
    };

    DaemonProcess probe({"--hwmon-root", dir.path.string(), "--probe"});
    ASSERT_TRUE(probe.waitExit());
    const auto printed = lines(probe.output());
    ASSERT_EQ(printed.size(), 12u);
    EXPECT_EQ(printed[0], "fanCount=11");
    // Fans 0 to 6 sit on the first chip and read 1010 + 10·i, fans 7 to 10 on the second and read
    // 2010 + 10·(i − 7). For example, fan 9 reads 2030. Target, minimum and maximum print as a
    // dash.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(printed[std::size_t(i) + 1],
                  fmt::format("Fan {}: Ac={} Tg=\u2014 Mn=\u2014 Mx=\u2014 Md=0", i, i < 7 ? 1010 + 10 * i : 2010 + 10 * (i - 7)));

    Daemon d({"--hwmon-root", dir.path.string()});
    auto c = d.client();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status()->at("fanCount"), "11");
    EXPECT_TRUE(sameResult(c->write("F9Md", 1), true, std::nullopt));
    // Fan 9 is the third fan of the second chip (fans 7, 8 and 9 map to pwm1, pwm2 and pwm3), so
    // its mode write lands in pwm3_enable.
    EXPECT_EQ(value("pwm3_enable"), "1");
    for (const char* key : {"F10Md", "FAMd", "10Md", "F10Tg", "FATg"})
        EXPECT_TRUE(sameResult(c->write(key, 1), false, "Refused: " + std::string(key) + " is not a fan-control key"));
    // The eleventh fan, pwm4 of the second chip, keeps its enable value "2" and its pwm value
    // "154" after all five refused names.
    EXPECT_EQ(value("pwm4_enable"), "2");
    EXPECT_EQ(value("pwm4"), "154");
    EXPECT_TRUE(sameResult(c->restoreAuto(), true, std::nullopt));
    // The restore sets pwm3_enable back to the "2" it read before, and pwm4_enable stays "2".
    EXPECT_EQ(value("pwm3_enable"), "2");
    EXPECT_EQ(value("pwm4_enable"), "2");
}


TEST(FanHelperDaemon, ProbeWithoutFansSaysSoOnStandardError) {
    TempDir dir;  // a machine root with no hwmon chip at all
    // The system SMC together with an empty root finds no fan at all: exit status 1, nothing on
    // stdout and a single line on stderr naming the hwmon class folder.
    DaemonProcess probe({"--smc", "system", "--hwmon-root", dir.path.string(), "--probe"},
                        DaemonProcess::Stderr::capture);
    auto status = probe.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(probe.output(), "");
    EXPECT_EQ(probe.errors(), "VantorelFanHelper: no fans found: no hwmon chip in " +
                                  (dir.path / "sys/class/hwmon").string() + " shows a fan\n");
}

// --help, --version and a bad command line answer on the terminal and stop there: no socket, no audit
// log, no fan touched (the daemon would write its start line and return the fans to automatic).
TEST(FanHelperDaemon, HelpAndABadCommandLineStartNothing) {
    // One command-line case: its arguments, the expected exit status, and substrings expected on
    // stdout and stderr. An empty substring means that stream is not searched.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // expected in stdout
        const char* err;  // expected in stderr
    };
    const std::string versionLine = "VantorelFanHelper " + std::string(kVersion) + "\n";
    // Help and version exit with 0, every command-line mistake exits with 2.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: VantorelFanHelper", ""},
        {{"--version"}, 0, versionLine.c_str(), ""},
        {{"-h"}, 0, "--restore-only", ""},
        {{"--frobnicate"}, 2, "", "VantorelFanHelper: unknown option --frobnicate\n\nUsage: VantorelFanHelper"},
        {{"serve"}, 2, "", "unexpected argument \"serve\""},
        {{"--socket=/tmp/x"}, 2, "", "unknown option --socket=/tmp/x"},
        {{"--lease-seconds", "soon"}, 2, "", "--lease-seconds takes a positive number\n\nUsage:"},
        {{"--smc"}, 2, "", "--smc needs a value"},
        // Beyond uid_t a number would wrap, here to root.
        {{"--allow-uid", "4294967296"}, 2, "", "--allow-uid takes a user id from 0 to 4294967294"},
        {{"--allow-uid", "4294967295"}, 2, "", "--allow-uid takes a user id"},
        {{"--allow-uid", "-1"}, 2, "", "--allow-uid takes a user id"},
        {{"--allow-uid", "99999999999999999999999"}, 2, "", "--allow-uid takes a user id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        auto socket = dir.path / "run" / "fanhelper.sock";
        auto audit = dir.path / "log" / "fan-audit.log";
        // Working arguments come first, so only the case's own arguments can make the run stop.
        std::vector<std::string> args = {"--socket", socket.string(), "--audit-log", audit.string(), "--smc", "sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DaemonProcess helper(args, DaemonProcess::Stderr::capture);
        auto status = helper.waitExit();
        ASSERT_TRUE(status) << "the daemon started instead of answering";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), c.status);
        const std::string out = helper.output(), err = helper.errors();
        // Testing the first character skips the search when the expected text is empty.
        if (*c.out) {
            EXPECT_NE(out.find(c.out), std::string::npos) << out;
        }
        if (*c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        // On success stderr must be empty, and on a mistake stdout must be empty.
        EXPECT_EQ(c.status == 0 ? err : out, "") << "help goes to stdout, a mistake to stderr";
        // Neither the run folder nor the log folder may exist, so the run created nothing on disk.
        EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));
        EXPECT_FALSE(std::filesystem::exists(audit.parent_path()));
    }
}
