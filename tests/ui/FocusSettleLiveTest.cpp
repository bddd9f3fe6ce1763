// A menu opened just after the keyboard focus left our windows stays open, on a live X server:
// the probe holds its GUI thread up past the toolkit's grace for the focus, as a busy machine
// does, then opens a menu through the wait.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

TEST(FocusSettleLive, AMenuOpenedAsTheFocusLeavesUsWaitsForTheToolkitAndStaysOpen) {
#ifndef VTL_FOCUS_PROBE
    GTEST_SKIP() << "built without X11 support";
#else
    if (!vtl::testing::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-focus-{}", ::getpid());
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path script = home / "probe.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << "\"$1\"\n";
    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}'", VTL_FOCUS_PROBE));
    EXPECT_TRUE(vtl::testing::succeeded(run)) << run.output;
    // Where nothing is pending the menu opens at once; where the toolkit has yet to hear that
    // the focus left, only once it has, and it stays.
    for (const char* line : {"NOTHING_PENDING ran-at-once=1", "OURS_FOCUSED ran-at-once=1",
                             "LEFT ran-at-once=0 toolkit-knew=1", "MENU visible=1"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    fs::remove_all(home);
#endif
}

}  // namespace
