// The application's fan-control road (in a driver process of its own) against the real fan
// helper binary in its test mode, on a temporary socket, both reading one hwmon fixture tree:
// the fan's speed follows its target there, so a forced fan really answers the verification.
// Every wait is a condition with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "Models/FanControlSpec.h"
#include "Services/FanControl/SMCFanController.h"
#include "fanhelper/FanHelperTestSupport.h"

using namespace vtl;
using namespace vtl::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kModel = "Contoso Inc. Tower 5";

// The driver: commands on its standard input, one event per line on its standard output.
class Driver {
  public:
    explicit Driver(std::vector<std::string> args) {
        args.insert(args.begin(), VTL_FANCONTROL_DRIVER);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Driver() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    void send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(::write(stdin_, line.data(), line.size()), ssize_t(line.size()));
    }
    // Reads events until one equals `event` (true) or the deadline passes.
    bool expect(const std::string& event, std::chrono::milliseconds deadline = 15s) {
        auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                seen_.push_back(line);
                if (line == event || line.rfind(event + " ", 0) == 0) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return false;
            buffer_.append(buf, std::size_t(n));
        }
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    std::optional<int> waitExit() {
        int status = 0;
        bool done = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!done) return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The last event seen that starts with `prefix`.
    std::string last(const std::string& prefix) const {
        for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return *it;
        return {};
    }
    std::string seen() const {
        std::string all;
        for (const auto& l : seen_) all += l + "\n";
        return all;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::vector<std::string> seen_;
};

struct Rig {
    HwmonTree tree;
    std::filesystem::path socket = tree.dir.path / "run" / "fanhelper.sock";
    std::filesystem::path helperAudit = tree.dir.path / "log" / "helper-audit.log";
    std::filesystem::path appAudit = tree.dir.path / "share" / "Vantorel" / "fan-audit.log";
    std::filesystem::path defaults = tree.dir.path / "config" / "defaults.json";
    std::unique_ptr<DaemonProcess> helper;
    std::unique_ptr<Driver> app;

    explicit Rig(std::optional<double> leaseSeconds = std::nullopt) {
        // The fan spins at whatever it was last told: its speed reads its target.
        tree.put("fan1_target", "1100");
        std::filesystem::remove(tree.chip / "fan1_input");
        std::filesystem::create_symlink("fan1_target", tree.chip / "fan1_input");
        auto dmi = tree.dir.path / "sys" / "class" / "dmi" / "id";
        std::filesystem::create_directories(dmi);
        std::ofstream(dmi / "sys_vendor") << "Contoso Inc.\n";
        std::ofstream(dmi / "product_name") << "Tower 5\n";
        std::filesystem::create_directories(defaults.parent_path());

        std::vector<std::string> args = {
            "--socket",     socket.string(),        "--smc",          "system",
            "--hwmon-root", tree.dir.path.string(), "--enable-state", tree.state.string(),
            "--audit-log",  helperAudit.string(),   "--allow-uid",    std::to_string(::getuid())};
        if (leaseSeconds) args.insert(args.end(), {"--lease-seconds", std::to_string(*leaseSeconds)});
        helper = std::make_unique<DaemonProcess>(args);
        EXPECT_TRUE(waitFor([&] {
            auto c = BlockingClient::connect(socket);
            return c && c->ping();
        }));
    }
    // Consent and a verification of this model, as an earlier run left them.
    void storeVerified() {
        std::ofstream(defaults) << nlohmann::json{
            {"fanControl.consent", true},
            {"fanControl.enabled", true},
            {"fanControl.spec", FanControlSpec::verified().toJSON()},
            {"fanControl.verifiedModel",
             kModel}}.dump();
    }
    Driver& start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--root",      tree.dir.path.string(), "--socket",   socket.string(),
                                         "--audit-log", appAudit.string(),      "--defaults", defaults.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        app = std::make_unique<Driver>(args);
        EXPECT_TRUE(app->expect("helper enabled")) << app->seen();
        return *app;
    }
    std::string forcedFans() {
        auto c = BlockingClient::connect(socket);
        auto s = c ? c->status() : std::nullopt;
        return s ? (*s)["forcedFans"] : "?";
    }
    bool automatic() { return tree.enable() == "5"; }
    bool appAudited(const std::string& fields) {
        for (const auto& l : lines(readText(appAudit)))
            if (l.find('\t') != std::string::npos && l.substr(l.find('\t') + 1) == fields) return true;
        return false;
    }
    bool helperAudited(const std::string& text) {
        for (const auto& l : lines(readText(helperAudit)))
            if (l.size() > 22 && l.substr(22) == text) return true;
        return false;
    }
};

}  // namespace

TEST(FanControlWithHelper, VerifiesThenWritesAnAuditedTarget) {
    Rig rig;
    Driver& app = rig.start();
    app.send("consent");
    ASSERT_TRUE(app.expect("state unverified"));
    app.send("verify 0");
    ASSERT_TRUE(app.expect("note verified")) << app.seen();
    ASSERT_TRUE(app.expect("state ready")) << app.seen();
    EXPECT_TRUE(rig.appAudited(std::string("verify-target\tF0Tg\t1700\tok\t") + kModel));
    // The hand-back follows the verdict: its line comes a moment after the state.
    EXPECT_TRUE(waitFor([&] { return rig.appAudited(std::string("verify-revert\tF0Md\t0\tok\t") + kModel); }));
    EXPECT_TRUE(waitFor([&] { return rig.automatic(); }));

    app.send("enable");
    app.send("set 0 2000");
    ASSERT_TRUE(app.expect("forced 0:2000")) << app.seen();
    EXPECT_TRUE(waitFor([&] { return rig.tree.value("fan1_target") == "2000" && rig.tree.enable() == "1"; }));
    EXPECT_EQ(rig.forcedFans(), "0");
    EXPECT_TRUE(rig.appAudited(std::string("set-target\tF0Tg\t2000\tok\t") + kModel));
    // Both sides name the machine alike.
    EXPECT_EQ(BlockingClient::connect(rig.socket)->status().value()["model"], kModel);
    EXPECT_TRUE(waitFor([&] { return rig.helperAudited("write F0Tg=2000"); }));
}

TEST(FanControlWithHelper, QuittingWithAFanForcedLeavesItAutomatic) {
    Rig rig;
    rig.storeVerified();
    Driver& app = rig.start();
    app.send("set 0 2000");
    ASSERT_TRUE(app.expect("forced 0:2000")) << app.seen();
    ASSERT_TRUE(waitFor([&] { return rig.tree.enable() == "1"; }));
    app.send("quit");
    ASSERT_TRUE(app.expect("terminated")) << app.seen();
    EXPECT_EQ(app.waitExit(), 0);
    // Quitting waited for the helper's answer: the fan is automatic now, not a lease later.
    EXPECT_TRUE(rig.automatic());
    EXPECT_EQ(rig.forcedFans(), "");
    EXPECT_TRUE(rig.appAudited(std::string("restore-auto\tF0Md\t-\tok\t") + kModel));
}

TEST(FanControlWithHelper, AKilledProgramsFanIsAutomaticWithinTheLease) {
    Rig rig(2.0);
    rig.storeVerified();
    Driver& app = rig.start();
    app.send("set 0 2000");
    ASSERT_TRUE(app.expect("forced 0:2000")) << app.seen();
    ASSERT_TRUE(waitFor([&] { return rig.tree.enable() == "1"; }));
    auto killed = std::chrono::steady_clock::now();
    app.kill();
    EXPECT_TRUE(waitFor([&] { return rig.automatic(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    EXPECT_TRUE(rig.helperAudited("lease expired \u2014 fail-safe"));
}

TEST(FanControlWithHelper, SettingTheWallClockBackDoesNotExtendTheCap) {
    Rig rig(2.0);
    rig.storeVerified();
    Driver& app = rig.start({"--cap-seconds", "3"});
    app.send("set 0 2000");
    ASSERT_TRUE(app.expect("forced 0:2000")) << app.seen();
    app.send("wall -3600");
    ASSERT_TRUE(app.expect("note auto-reverted-after-timeout", 20s)) << app.seen();
    EXPECT_TRUE(waitFor([&] { return rig.automatic(); }));
    EXPECT_EQ(rig.forcedFans(), "");
}

// The helper stopped (SIGSTOP) while it holds a fan at 1000 RPM, and a new target of 1300: the
// program says within seconds that the helper is not answering and never takes 1300 as set, in
// what it shows or logs. Resumed, the helper reads the hand-back the program sent behind the
// unanswered writes, and the program is ready again on its own.
TEST(FanControlWithHelper, AStoppedHelperIsNamedWithinSecondsAndAnUnansweredTargetIsNeverSet) {
    Rig rig;
    rig.storeVerified();
    Driver& app = rig.start();
    app.send("set 0 1000");
    ASSERT_TRUE(app.expect("forced 0:1000")) << app.seen();
    ASSERT_TRUE(waitFor([&] { return rig.tree.value("fan1_target") == "1000" && rig.tree.enable() == "1"; }));

    // Stopped once every thread of it is: until then it may still read what comes.
    rig.helper->signal(SIGSTOP);
    ASSERT_TRUE(waitFor([&] {
        int status = 0;
        return ::waitpid(rig.helper->pid(), &status, WNOHANG | WUNTRACED) == rig.helper->pid() && WIFSTOPPED(status);
    }));
    const auto stopped = std::chrono::steady_clock::now();
    app.send("set 0 1300");
    ASSERT_TRUE(app.expect("helper error")) << app.seen();
    const auto named = std::chrono::steady_clock::now() - stopped;
    EXPECT_TRUE(app.expect(std::string("state blocked ") + std::string(SMCFanController::kNotAnsweringMessage)))
        << app.seen();
    EXPECT_LT(named, 6s);
    std::fprintf(stderr, "not answering named %lld ms after the stop\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(named).count()));
    const std::string unset = std::string("set-target\tF0Tg\t1300\tfailed(-536870163)\t") + kModel;
    EXPECT_TRUE(waitFor([&] { return rig.appAudited(unset); }));
    EXPECT_EQ(rig.tree.value("fan1_target"), "1000");  // it read nothing meanwhile

    rig.helper->signal(SIGCONT);
    EXPECT_TRUE(app.expect("helper enabled")) << app.seen();
    app.send("refresh");
    ASSERT_TRUE(app.expect("done refresh")) << app.seen();
    EXPECT_EQ(app.last("state "), "state ready ") << app.seen();
    EXPECT_TRUE(waitFor([&] { return rig.automatic(); }));
    EXPECT_EQ(rig.forcedFans(), "");
    EXPECT_EQ(app.seen().find("forced 0:1300"), std::string::npos) << app.seen();
    EXPECT_FALSE(rig.appAudited(std::string("set-target\tF0Tg\t1300\tok\t") + kModel));
}
