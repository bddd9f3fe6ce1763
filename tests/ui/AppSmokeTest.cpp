// Starts the real program on a virtual X server with the simulated Mac, waits for its strip,
// takes a screenshot, opens and closes the popover with the mouse, and quits through the
// context menu's quit item. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/Version.h"
#include "ui/XvfbScript.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vtl::testing::onPath;

// The steps, in the shell, because they drive the X server from outside the program.
constexpr const char* kScript = R"SH(
app="$1"; out="$2"; log="$out/smoke-app.log"
started_background() { [ "$(grep -c 'mode=background' "$log")" -ge "$1" ]; }

start_on_sim "$app" "$log" || exit $?
# The first tiles: the item has grown past its 24-px minimum.
wait_for 30 '[ "$(xdotool getwindowgeometry --shell "$strip" | sed -n "s/^WIDTH=//p")" -gt 24 ]' || exit 12
eval "$(xdotool getwindowgeometry --shell "$strip")"
echo "STRIP x=$X y=$Y w=$WIDTH h=$HEIGHT"
# Live tiles: the strip redraws with new readings (the CPU label needs a second sample).
import -window "$strip" "$out/smoke-strip-first.png" || exit 13
changed() {
  import -window "$strip" "$out/smoke-strip-now.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$out/smoke-strip-first.png" "$out/smoke-strip-now.png" null: 2>&1 | cut -d' ' -f1)" != "0" ]
}
wait_for 30 changed || exit 23
rm -f "$out/smoke-strip-first.png" "$out/smoke-strip-now.png"
import -window root "$out/smoke-screenshot.png" || exit 13

# Left click opens the popover; a second click on the item closes it without reopening.
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 14
wait_for 20 'grep -q "mode=active" "$log"' || exit 15
before=$(grep -c 'mode=background' "$log")
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 16
wait_for 20 "started_background $((before + 1))" || exit 17
visible "Vantorel Popover" && { echo "popover reopened"; exit 18; }
echo "POPOVER ok"

# Right click opens the context menu; its last item quits.
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 3
wait_for 20 'visible "Vantorel Menu"' || exit 19
menu=$(xdotool search --onlyvisible --name "Vantorel Menu" | head -1)
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + 20)) $((Y + HEIGHT - 12)) click 1
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 20
wait $pid; rc=$?
trap - EXIT
echo "APP_EXIT $rc"
grep -q "User requested quit via context menu" "$log" || exit 21
grep -q "Vantorel terminating" "$log" || exit 22
exit $rc
)SH";

TEST(AppSmoke, StripPopoverAndQuitThroughTheMenu) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";

    const fs::path out = fs::path(VTL_BINARY_DIR);
    const fs::path home = fs::temp_directory_path() / ("vantorel-smoke-" + std::to_string(::getpid()));
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "smoke.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    fs::remove(out / "smoke-screenshot.png");

    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, out.string()));
    const int status = run.status;
    const std::string& output = run.output;
    std::ifstream logFile(out / "smoke-app.log");
    std::stringstream appLog;
    appLog << logFile.rdbuf();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "script status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
        << output << "\n--- app log ---\n"
        << appLog.str();
    EXPECT_NE(output.find("POPOVER ok"), std::string::npos) << output;
    EXPECT_NE(output.find("APP_EXIT 0"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(out / "smoke-screenshot.png"));
    const auto launch = appLog.str().find("Vantorel launching (");
    ASSERT_NE(launch, std::string::npos) << appLog.str();
    EXPECT_NE(appLog.str().find(", Linux ", launch), std::string::npos) << appLog.str();
    fs::remove_all(home);
}

}  // namespace

namespace {

// The program run by the shell under the given environment.
vtl::testing::ScriptRun runApp(const std::string& env, const std::string& args = "") {
    return vtl::testing::runShell(env + " '" + VTL_APP_BIN + "' " + args);
}

// A session it cannot show itself in: one clear message on stderr and exit status 1, before
// the toolkit tries (and aborts with its own message).
TEST(AppSmoke, WithoutAUsableDisplayItSaysWhatItNeeds) {
    struct Case {
        const char* env;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", {"needs a graphical display", "xvfb-run -a make run"}},
        // A Wayland session without Xwayland: the strip docks through X11 only.
        {"env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-vtl-test",
         {"Vantorel needs an X server: this Wayland session has none", "enable Xwayland"}},
        // Also where the session asks Qt programs for their native Wayland backend.
        {"env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-vtl-test",
         {"Vantorel needs an X server: this Wayland session has none"}},
    };
    for (const Case& c : cases) {
        const auto run = runApp(c.env);
        const std::string& output = run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << c.env << " ended by a signal: " << output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << c.env << "\n" << output;
        for (const char* text : c.says) EXPECT_NE(output.find(text), std::string::npos) << c.env << "\n" << output;
        EXPECT_EQ(output.find("Qt platform plugin"), std::string::npos) << output;
    }
}

// What bug reports and scripts ask first; answered anywhere, with or without a display.
TEST(AppSmoke, VersionIsAnsweredWithoutADisplay) {
    const auto run = runApp("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "--version");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output, "Vantorel " + std::string(vtl::kVersion) + "\n");
}

}  // namespace

namespace {

// A termination signal while the popover is open: the program quits without starting its
// sampling loop again on the way out.
constexpr const char* kSignalScript = R"SH(
app="$1"; log="$2"
start_on_sim "$app" "$log" || exit $?
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 12
wait_for 20 'grep -q "mode=active" "$log"' || exit 13
kill -TERM $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 14
wait $pid; rc=$?
trap - EXIT
echo "APP_EXIT $rc"
exit $rc
)SH";

TEST(AppSmoke, ATerminationSignalQuitsWithoutRestartingTheLoop) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path home = fs::temp_directory_path() / ("vantorel-signal-" + std::to_string(::getpid()));
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "signal.sh";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kSignalScript;

    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, log.string()));
    std::ifstream logFile(log);
    std::stringstream appLog;
    appLog << logFile.rdbuf();
    const std::string text = appLog.str();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output << "\n--- app log ---\n" << text;
    const auto received = text.find("Received signal 15");
    ASSERT_NE(received, std::string::npos) << text;
    EXPECT_EQ(text.find("MetricsCoordinator started", received), std::string::npos) << text;
    EXPECT_EQ(text.find("Polling mode", received), std::string::npos) << text;
    EXPECT_NE(text.find("Vantorel terminating", received), std::string::npos) << text;
    fs::remove_all(home);
}

}  // namespace
