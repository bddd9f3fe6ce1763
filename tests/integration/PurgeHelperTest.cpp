// The purge's privileged run with real child processes: a stand-in launcher that reports how
// it was called, and the real helper, directly and (where polkit can grant it) through pkexec.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/InstallPaths.h"
#include "platform/async/ManualExecutor.h"
#include "platform/linux/PkexecAuthorization.h"
#include "support/Scratch.h"
#include "support/WaitFor.h"
#include "support/TestRuntime.h"

namespace vtl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = Authorization::Outcome;

struct TempFolder : vtl::testing::ScratchDir {
    TempFolder() : ScratchDir("vtl-purge") {}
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

// How the helper ended where /proc/sys/vm/drop_caches is a stand-in, or why no such place could
// be had.
struct StandInRun {
    std::optional<int> status;
    std::string unavailable;
};

// Runs the real helper in a child with a mount namespace of its own (inside a user namespace,
// for a user) where `standIn` is bound over the kernel's drop_caches, read-only if asked: the
// machine's own caches are never dropped by a test. The namespace's mounts are made private
// before anything is bound, so that nothing mounted there reaches the machine's.
StandInRun runHelperOver(const fs::path& standIn, bool readOnly) {
    constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";
    const std::string helper = VTL_BINARY_DIR "/VantorelPurgeHelper";
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {std::nullopt, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        auto fail = [&](const char* step) {
            const std::string why = std::string(step) + ": " + std::strerror(errno);
            [[maybe_unused]] auto n = ::write(report[1], why.data(), why.size());
            ::_exit(127);
        };
        auto put = [&](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) fail(file);
            ::close(fd);
        };
        if (uid == 0) {
            if (::unshare(CLONE_NEWNS) != 0) fail("a mount namespace");
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("a user and mount namespace");
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // In a chroot the root is no mount of its own; /proc, which holds the file, may be.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
            ::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("private mounts");
        if (::mount(standIn.c_str(), kDropCaches, nullptr, MS_BIND, nullptr) != 0) fail("the stand-in's mount");
        if (readOnly && ::mount(nullptr, kDropCaches, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            fail("the stand-in made read-only");
        struct stat there {}, own {};
        if (::stat(kDropCaches, &there) != 0 || ::stat(standIn.c_str(), &own) != 0 || there.st_dev != own.st_dev ||
            there.st_ino != own.st_ino)
            fail("the stand-in in place");
        // Its complaint about the read-only stand-in is expected; the status tells.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        ::execl(helper.c_str(), helper.c_str(), nullptr);
        fail("the helper's start");
    }
    ::close(report[1]);
    std::string why;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        why.append(buffer, std::size_t(n));
    }
    ::close(report[0]);
    int st = 0;
    // The helper writes back every dirty page first, which a busy machine may take a while for.
    if (!vtl::testing::waitFor([&] { return ::waitpid(child, &st, WNOHANG) == child; }, 120s)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &st, 0);
        return {-1, {}};
    }
    if (!why.empty()) return {std::nullopt, why};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, {}};
}

// It takes no arguments (refused before it does anything, so this runs on the machine itself);
// run, it writes "3" to drop_caches (page cache, dentries and inodes), and a drop_caches it
// cannot write is its own failure, never pkexec's dismissed (126) or refused (127).
TEST(VantorelPurgeHelper, RefusesArgumentsAndWritesTheDropIntoAStandInForDropCaches) {
    EXPECT_EQ(runHelper({"/etc/passwd"}), 2);
    vtl::testing::ScratchDir dir("vtl-purge");
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        const fs::path standIn = dir.path / (readOnly ? "read-only" : "writable");
        std::ofstream(standIn).flush();
        const StandInRun run = runHelperOver(standIn, readOnly);
        if (!run.status) GTEST_SKIP() << "no mount namespace to put a stand-in for drop_caches in (" << run.unavailable << ")";
        std::ifstream in(standIn);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        if (readOnly) {
            EXPECT_GE(*run.status, 1);
            EXPECT_LE(*run.status, 125);
            EXPECT_EQ(written, "");
        } else {
            EXPECT_EQ(*run.status, 0);
            EXPECT_EQ(written, "3");
        }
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
