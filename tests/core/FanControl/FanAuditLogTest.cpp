/*
 * Checks the fan audit log: each line has six tab-separated fields with escaping that keeps any
 * text inside its field, and appends are written in order on the log's own thread. The tests also
 * check that destroying the log writes every pending line, that a log with no path writes nowhere,
 * and that the standard path follows the XDG base directory rules. The working folder and
 * environment are changed and restored around the tests that read them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Services/FanControl/FanAuditLog.h"
#include "core/MonitorTestSupport.h"
#include "platform/linux/ReadWatch.h"
#include "support/TestRuntime.h"

using namespace vtl;

TEST(FanAuditLog, LinesHaveSixFieldsThatNoTextCanBreak) {
    const WallTime t = fromUnixSeconds(1'800'000'000.9);
    // A value that is not given prints as "-", and the result prints by its text() form.
    EXPECT_EQ(FanAuditLog::line(t, "force-mode", "F0Md", std::nullopt, FanWriteResult::notPermitted(), "Mac14,12"),
              "2027-01-15T08:00:00Z\tforce-mode\tF0Md\t-\tnotPermitted\tMac14,12");
    EXPECT_EQ(FanAuditLog::line(t, "set-target", "F0Tg", 1200, FanWriteResult::failed(-536870207), "A"),
              "2027-01-15T08:00:00Z\tset-target\tF0Tg\t1200\tfailed(-536870207)\tA");
    // A model name with a tab, a line break or a backslash stays inside its field.
    EXPECT_EQ(FanAuditLog::field("Board\tX\nforged\\"), "Board\\tX\\nforged\\\\");
    // Control bytes become \xNN escapes, while non-ASCII characters such as the em dash pass
    // through unchanged.
    EXPECT_EQ(FanAuditLog::field("\x01\x7F\u2014"), "\\x01\\x7F\u2014");
}

// The controller appends on the GUI thread: the lines are written on the log's own thread, in
// order, into a file made with its folders and never truncated, and a log that goes (the
// program quits) writes every line it was given first.
TEST(FanAuditLog, AppendsInOrderOffTheCallersThreadAndLosesNoLineWhenItGoes) {
    monitortest::TempRoot dir;
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    const auto path = dir.path / "share" / "Vantorel" / "fan-audit.log";
    std::vector<std::string> touchedHere;
    // ReadWatch records every path touched on this thread; the empty list checked at the end shows
    // the file work happened elsewhere.
    sysfs::ReadWatch::watch(std::this_thread::get_id(), [&](const std::string& p) { touchedHere.push_back(p); });
    std::string expected;
    {
        FanAuditLog log(path, clock);
        for (int i = 0; i < 100; ++i)
            expected += log.append("set-target", "F0Tg", 1000 + i, FanWriteResult::ok(), "M") + "\n";
    }
    // Opening the same path again appends to the file, so the earlier 100 lines are still there.
    FanAuditLog again(path, clock);
    expected += again.append("restore-auto", "F0Md", std::nullopt, FanWriteResult::ok(), "M") + "\n";
    // flush waits until the queued line is on disk, so the file can be read right after.
    again.flush();
    sysfs::ReadWatch::stop();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), expected);
    // append returns the exact line it queued, stamped with the manual clock's wall time.
    EXPECT_EQ(expected.substr(0, expected.find('\n')),
              FanAuditLog::line(clock.wallNow(), "set-target", "F0Tg", 1000, FanWriteResult::ok(), "M"));
    EXPECT_EQ(touchedHere, std::vector<std::string>{});
}

TEST(FanAuditLog, WithNowhereToWriteTheLineIsLostNotWrittenElsewhere) {
    monitortest::TempRoot dir;
    vtl::testing::TestRuntime v;
    ManualClock& clock = v.clock;
    // Every folder a fallback could pick: the working folder and the data homes.
    const auto savedCwd = std::filesystem::current_path();
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedData = data ? data : "", savedHome = home ? home : "";
    std::filesystem::current_path(dir.path);
    ::setenv("XDG_DATA_HOME", (dir.path / "data").c_str(), 1);
    ::setenv("HOME", (dir.path / "home").c_str(), 1);

    FanAuditLog nowhere(std::nullopt, clock);
    const std::string written = nowhere.append("x", "y", std::nullopt, FanWriteResult::ok(), "M");

    // The environment is restored before the checks, so later tests see the original values.
    std::filesystem::current_path(savedCwd);
    if (data) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    if (home) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
    EXPECT_EQ(written, FanAuditLog::line(clock.wallNow(), "x", "y", std::nullopt, FanWriteResult::ok(), "M"));
    EXPECT_EQ(nowhere.path(), std::nullopt);
    // An empty temp folder proves nothing was written under any folder a fallback could pick.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no file anywhere under the test's folders";
}

TEST(FanAuditLog, StandardPathFollowsTheBaseDirectoryRules) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string savedData = data ? data : "", savedHome = home ? home : "";
    ::setenv("HOME", "/home/ann", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(FanAuditLog::standardPath(), "/data/Vantorel/fan-audit.log");
    ::setenv("XDG_DATA_HOME", "relative", 1);  // invalid, ignored
    // A relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    EXPECT_EQ(FanAuditLog::standardPath(), "/home/ann/.local/share/Vantorel/fan-audit.log");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set, there is no path at all.
    EXPECT_EQ(FanAuditLog::standardPath(), std::nullopt);
    // Variables that were unset beforehand stay unset.
    if (data) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    if (home) ::setenv("HOME", savedHome.c_str(), 1);
}
