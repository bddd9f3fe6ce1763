// The process page of the real program on a virtual X server, driven with xdotool: a child of
// the test is found by its pid and given the lowest priority through its row's menu and the
// confirmation, once the confirmation names the child's pid (the filter also shows other
// processes whose pid holds the child's); the kernel's nice value of the child is read back.
// Screenshots of the page in the popover and in the dashboard are left in the build folder.
// Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"SH(
app="$1"; out="$2"; pick="$3"
# The accessibility bus on the private session bus, before the program asks for it: the
# confirmation is read through it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers=$!
trap 'kill $helpers 2>/dev/null' EXIT
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 19
start_on_sim "$app" "$out/process-live-app.log" || exit $?
sleep 600 &
child=$!
trap 'kill -9 $pid $child 2>/dev/null; kill $helpers 2>/dev/null' EXIT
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
# The filter, then the child's row: its menu's last entry is the lowest priority, and the
# confirmation, which starts on Cancel, is left open once it names the child.
xdotool mousemove $((PX + 120)) $((PY + 91)) click 1 type "$child"
/usr/bin/python3 "$pick" "$child" sleep || exit 22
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
kill $helpers 2>/dev/null
echo "DONE"
)SH";

TEST(ProcessPageLive, AChildIsFoundByItsPidAndRenicedThroughItsRow) {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";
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
    const fs::path pick = home / "pick.py";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(pick) << vtl::testing::kAtspiPrelude << vtl::testing::kProcessRowScript;

    const auto run = vtl::testing::runUnderXvfb(
        script, home, fmt::format("'{}' '{}' '{}'", VTL_APP_BIN, out.string(), pick.string()));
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
