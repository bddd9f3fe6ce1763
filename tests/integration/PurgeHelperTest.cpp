// The purge's privileged run with real child processes: a stand-in launcher that reports how
// it was called, and the real helper, directly and (where polkit can grant it) through pkexec.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/InstallPaths.h"
#include "platform/async/ManualExecutor.h"
#include "platform/linux/PkexecAuthorization.h"
#include "support/WaitFor.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = Authorization::Outcome;

struct TempFolder {
    fs::path path;
    TempFolder() {
        char tmpl[] = "/tmp/vtl-purge-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempFolder() { fs::remove_all(path); }
};

void writeScript(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// Runs the tool and waits, on the virtual main thread, until its completion arrives.
std::optional<Outcome> runAndWait(PkexecAuthorization& auth, ManualExecutor& main, std::chrono::seconds deadline) {
    std::optional<Outcome> got;
    auth.runTool([&](Outcome o) { got = std::move(o); });
    vtl::testing::waitFor(
        [&] {
            main.runUntilIdle();
            return got.has_value();
        },
        deadline);
    return got;
}

struct LauncherCase {
    const char* script;
    Outcome::Kind kind;
    int status;
};

TEST(PkexecAuthorization, RunsTheToolThroughTheLauncherWithoutItsTextAgentAndReportsHowItEnded) {
    const LauncherCase cases[] = {
        {"exit 0", Outcome::Kind::exited, 0},
        {"exit 126", Outcome::Kind::exited, 126},  // the dialog was dismissed
        {"echo 'Error executing command as another user: Not authorized' >&2; exit 127", Outcome::Kind::exited,
         127},
        // pkexec's words when nobody can be asked for the password.
        {"echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
         Outcome::Kind::noAgent, 127},
        {"echo 'No authentication agent found' >&2; exit 1", Outcome::Kind::exited, 1},  // the tool's own words
        {"exit 3", Outcome::Kind::exited, 3},      // the tool's own failure
        {"kill -9 $$", Outcome::Kind::signalled, 9},
    };
    TempFolder tmp;
    const fs::path tool = tmp.path / "tool dir" / "helper";
    fs::create_directories(tool.parent_path());
    writeScript(tool, "exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path launcher = tmp.path / "launcher";
        writeScript(launcher,
                    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\nread line && echo stdin >> \"$(dirname "
                    "\"$0\")/args\"\n" +
                        std::string(c.script));
        vtl::testing::TestRuntime v;
        ManualExecutor& main = v.exec;
        PkexecAuthorization auth(main, tool.string(), launcher.string());
        auto outcome = runAndWait(auth, main, 30s);
        ASSERT_TRUE(outcome) << "no completion within the deadline";
        EXPECT_EQ(outcome->kind, c.kind);
        EXPECT_EQ(outcome->status, c.status);
        std::ifstream args(tmp.path / "args");
        std::stringstream text;
        text << args.rdbuf();
        EXPECT_EQ(text.str(), "--disable-internal-agent\n" + tool.string() + "\n") << "arguments, or input was read";
    }
}

// What is not an executable file is named, the helper first, and nothing is started.
TEST(PkexecAuthorization, AMissingLauncherOrToolIsNamedApartAndNothingStarts) {
    TempFolder tmp;
    const fs::path tool = tmp.path / "helper";
    writeScript(tool, "exit 0");
    const fs::path plain = tmp.path / "plain";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path launcher = tmp.path / "launcher";
    writeScript(launcher, "touch \"$(dirname \"$0\")/started\"");
    const fs::path none = tmp.path / "none";
    struct Case {
        const char* name;
        fs::path tool, launcher, missing;
    };
    const Case cases[] = {
        {"no launcher", tool, none, none},
        {"no helper", none, launcher, none},
        {"neither", tmp.path / "no-helper", none, tmp.path / "no-helper"},
        {"a folder as the helper", tmp.path, launcher, tmp.path},
        {"a helper nobody may run", plain, launcher, plain},  // root too: no execute bit at all
        {"a launcher nobody may run", tool, plain, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vtl::testing::TestRuntime v;
        ManualExecutor& main = v.exec;
        PkexecAuthorization auth(main, c.tool.string(), c.launcher.string());
        auto outcome = runAndWait(auth, main, 30s);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, Outcome::Kind::notFound);
        EXPECT_EQ(outcome->missing, c.missing.string());
        EXPECT_FALSE(fs::exists(tmp.path / "started")) << "the launcher was started";
    }
}

// The purge's timeout ends a launcher still waiting for the password, or one being started:
// nothing runs later.
TEST(PkexecAuthorization, EndingTheRunsStopsALauncherStillWaitingOrStarting) {
    TempFolder tmp;
    const fs::path tool = tmp.path / "helper";
    writeScript(tool, "exit 0");
    const fs::path launcher = tmp.path / "launcher";
    writeScript(launcher, "touch \"$(dirname \"$0\")/started\"; exec sleep 600");
    vtl::testing::TestRuntime v;
    ManualExecutor& main = v.exec;
    auto waitForOutcome = [&](std::optional<Outcome>& got) {
        vtl::testing::waitFor(
            [&] {
                main.runUntilIdle();
                return got.has_value();
            },
            30s);
    };
    {
        PkexecAuthorization auth(main, tool.string(), launcher.string());
        std::optional<Outcome> got;
        auth.runTool([&](Outcome o) { got = std::move(o); });
        ASSERT_TRUE(vtl::testing::waitFor([&] { return fs::exists(tmp.path / "started"); }, 30s));
        auth.endRuns();
        waitForOutcome(got);
        ASSERT_TRUE(got) << "the launcher was not stopped";
        EXPECT_EQ(got->kind, Outcome::Kind::signalled);
        EXPECT_EQ(got->status, SIGTERM);
        auth.endRuns();  // with nothing running, nothing happens
    }
    {
        // Ended at once: before its start or while it runs, whichever the run's thread reached.
        PkexecAuthorization auth(main, tool.string(), launcher.string());
        std::optional<Outcome> got;
        auth.runTool([&](Outcome o) { got = std::move(o); });
        auth.endRuns();
        waitForOutcome(got);
        ASSERT_TRUE(got) << "the launcher was not stopped";
        if (got->kind == Outcome::Kind::signalled)
            EXPECT_EQ(got->status, SIGTERM);
        else
            EXPECT_EQ(got->kind, Outcome::Kind::failed) << got->detail;
    }
}

int runHelper(const std::vector<std::string>& args) {
    std::string cmd = "'" VTL_BINARY_DIR "/VantorelPurgeHelper'";
    for (auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>/dev/null";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Run as root, this drops the page cache of the machine the tests run on.
TEST(VantorelPurgeHelper, RefusesArgumentsAndAsRootDropsThisMachinesPageCache) {
    EXPECT_EQ(runHelper({"/etc/passwd"}), 2);
    const int status = runHelper({});
    if (::geteuid() == 0 && ::access("/proc/sys/vm/drop_caches", W_OK) == 0) {
        EXPECT_EQ(status, 0);
    } else {
        // Its own failures never look like pkexec's dismissed (126) or refused (127).
        EXPECT_GE(status, 1);
        EXPECT_LE(status, 125);
    }
}

TEST(VantorelPurgeHelper, RunsUnderPkexecWherePolkitGrantsIt) {
    const std::string helper = install::kPurgeHelperPath;
    if (::access(PkexecAuthorization::kPkexecPath, X_OK) != 0)
        GTEST_SKIP() << "pkexec is not installed: the helper's run through polkit is not tested here";
    if (::access(helper.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the helper is not installed at " << helper << " (make install)";
    if (std::system("pkaction --action-id com.vantorel.purge >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "polkit does not know com.vantorel.purge here (not installed, or polkit is not running)";
    vtl::testing::TestRuntime v;
    ManualExecutor& main = v.exec;
    PkexecAuthorization auth(main, helper);
    // A person may have to answer the desktop's password dialog.
    auto outcome = runAndWait(auth, main, 300s);
    ASSERT_TRUE(outcome) << "pkexec did not end within the deadline";
    ASSERT_EQ(outcome->kind, Outcome::Kind::exited);
    if (outcome->status == Authorization::kRefusedStatus)
        GTEST_SKIP() << "no polkit authentication agent granted the action (pkexec exit 127)";
    if (outcome->status == Authorization::kDismissedStatus) GTEST_SKIP() << "the password dialog was dismissed";
    EXPECT_EQ(outcome->status, 0);
}

}  // namespace
}  // namespace vtl
