// A shell line run for a test ends every process it started, however the line ends and
// wherever its processes went: the live tests' scripts start X servers, window managers, bus
// daemons and the program, and a failing script used to leave some of them running.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/XvfbScript.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The arguments a process was started with, NUL-separated; nothing once it has ended.
std::string commandLine(pid_t pid) { return vtl::testing::fileText(fmt::format("/proc/{}/cmdline", pid)); }

TEST(RunShell, AFailingLineLeavesNothingRunningThatItStarted) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("vantorel-runshell-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A child of the test's own from before the line: not the line's to end.
    pid_t own = -1;
    char sleepProgram[] = "sleep";
    char ownTime[] = "611";
    char* ownArgv[] = {sleepProgram, ownTime, nullptr};
    ASSERT_EQ(::posix_spawnp(&own, "sleep", nullptr, nullptr, ownArgv, environ), 0);

    const std::string pids = (dir / "pids").string();
    // Each records its pid: a background child; one whose parent made a session of its own and
    // ended (a daemon); one that ignores SIGTERM; one whose parent was killed outright (a bus
    // daemon whose launcher was killed). Then the line fails.
    const std::string line = fmt::format(
        "f='{0}'; "
        "sleep 601 & echo $! >>\"$f\"; "
        "setsid sh -c 'sleep 602 & echo $! >>\"$0\"' \"$f\" & "
        "sh -c 'trap \"\" TERM; echo $$ >>\"$0\"; exec sleep 603' \"$f\" & "
        "sh -c 'sleep 604 & echo $! >>\"$0\"; kill -9 $$' \"$f\" & "
        "end=$(( $(date +%s) + 20 )); "
        "until [ \"$(wc -l <\"$f\")\" -ge 4 ] || [ \"$(date +%s)\" -ge $end ]; do sleep 0.05; done; "
        "echo started; exit 3",
        pids);
    const auto run = vtl::testing::runShell(line, std::chrono::milliseconds(500));
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << run.output;
    EXPECT_EQ(run.output, "started\n");

    std::vector<pid_t> started;
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    EXPECT_EQ(started.size(), 4u);
    for (pid_t pid : started)
        EXPECT_EQ(commandLine(pid).find("sleep"), std::string::npos) << pid << " still runs: " << commandLine(pid);

    EXPECT_EQ(commandLine(own), std::string("sleep\0"
                                            "611\0",
                                            10))
        << "the test's own child was ended";
    ::kill(own, SIGKILL);
    ::waitpid(own, nullptr, 0);
    fs::remove_all(dir);
}

}  // namespace
