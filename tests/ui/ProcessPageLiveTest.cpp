// The process page of the real program on a virtual X server, driven with xdotool: a child of
// the test is found by its pid and given the lowest priority through its row's menu and the
// confirmation; the kernel's nice value of the child is read back. Screenshots of the page in
// the popover and in the dashboard are left in the build folder. Every wait is for a
// condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"SH(
app="$1"; out="$2"
start_on_sim "$app" "$out/process-live-app.log" || exit $?
sleep 600 &
child=$!
trap 'kill -9 $pid $child 2>/dev/null' EXIT
nice_of() { awk '{print $19}' "/proc/$child/stat"; }
# The child starts at the test's own nice value (0 unless the test itself was started with nice).
[ "$(nice_of)" -lt 10 ] || exit 20

# The popover, then the process page (the seventh button of the section bar on the simulated machine).
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + HEIGHT / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 21
pop=$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)
eval "$(xdotool getwindowgeometry --shell "$pop")"; PX=$X; PY=$Y
xdotool mousemove $((PX + 219)) $((PY + 28)) click 1
# The filter, then the first row's menu button until its menu opens.
xdotool mousemove $((PX + 120)) $((PY + 91)) click 1 type "$child"
menu_opens() {
  xdotool mousemove $((PX + 327)) $((PY + 155)) click 1
  wait_for 2 'visible "Vantorel Process Menu"'
}
wait_for 20 menu_opens || exit 22
import -window root "$out/process-live-menu.png"
# The last entry is the lowest priority; the confirmation starts on Cancel, Tab reaches Apply.
xdotool key Up Return
wait_for 10 '! visible "Vantorel Process Menu"' || exit 23
import -window root "$out/process-live-confirm.png"
xdotool key Tab Return
wait_for 10 '[ "$(nice_of)" = 10 ]' || exit 24
echo "RENICE ok"
import -window root "$out/process-live-popover.png"

# The same page in the dashboard, from the pin.
xdotool mousemove $((PX + 297)) $((PY + 28)) click 1
wait_for 20 'visible "Vantorel Dashboard"' || exit 25
dash=$(xdotool search --onlyvisible --name "Vantorel Dashboard" | head -1)
xdotool windowmove "$dash" 100 40
wait_for 10 '[ "$(xdotool getwindowgeometry --shell "$dash" | grep X=)" = "X=100" ]' || exit 26
import -window root "$out/process-live-dashboard.png"
echo "DASHBOARD ok"
kill $child
kill $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 27
trap - EXIT
echo "DONE"
)SH";

TEST(ProcessPageLive, AChildIsFoundByItsPidAndRenicedThroughItsRow) {
    for (const char* tool : {"xvfb-run", "xdotool", "import"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    errno = 0;
    if (const int nice = ::getpriority(PRIO_PROCESS, 0); errno == 0 && nice >= 10)
        GTEST_SKIP() << "the test runs at nice " << nice
                     << ": the lowest priority the menu offers (nice 10) would change nothing";
    const fs::path out = fs::path(VTL_BINARY_DIR);
    const fs::path home = fs::temp_directory_path() / ("vantorel-processes-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "processes.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;

    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, out.string()));
    std::ifstream log(out / "process-live-app.log");
    std::stringstream logText;
    logText << log.rdbuf();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "script status " << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) << "\n"
        << run.output << "\n"
        << logText.str();
    for (const char* step : {"RENICE ok", "DASHBOARD ok", "DONE"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    EXPECT_NE(logText.str().find("renice succeeded"), std::string::npos);
    fs::remove_all(home);
}

}  // namespace
