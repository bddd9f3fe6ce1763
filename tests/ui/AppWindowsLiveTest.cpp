// The real program's own windows on a virtual X server, driven with xdotool: the first-run
// language picker on an empty config folder (and not again on the second start), the dashboard
// from the context menu and from the popover's pin, and the mini widget with live values,
// each keeping its place across a restart. Screenshots are left in the build folder. Every
// wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// The script calls wait_for, visible, menu_entry, strip_place and reads SX, SY and SH without
// defining any of them, so it only works after kXvfbScriptPrelude. Each step exits with its own
// code: 10s for a start, 20s for the picker, 30s for the dashboard, 40s for the mini widget and
// 50s for the second start. That way the status alone shows which step failed. In the drag, the
// mouse ends 300 px left of and 300 px below where it was pressed, so the widget is expected at
// X-300, Y+300. Geometry is compared in xdotool's shell form with the WINDOW= line left out. The
// EXIT trap kills a program left running by an early exit, and it is cleared only after the second
// quit succeeds.
constexpr const char* kScript = R"SH(
app="$1"; out="$2"; conf="$XDG_CONFIG_HOME/vantorel/defaults.json"
win() { xdotool search --onlyvisible --name "$1" | head -1; }
# "X=.. Y=.. WIDTH=.. HEIGHT=.. SCREEN=.. "
geometry() { xdotool getwindowgeometry --shell "$1" | grep -v WINDOW= | tr '\n' ' '; }
start() {
  log="$out/windows-app-$1.log"
  VANTOREL_PLATFORM=sim "$app" 2>"$log" &
  pid=$!
  wait_for 30 'grep -q "MenuBarController initialized" "$log"' || exit 10
  wait_for 30 'visible "^Vantorel$"' || exit 11
  strip=$(win "^Vantorel$")
  strip_place
}
quit() {
  xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 3
  wait_for 20 'visible "Vantorel Menu"' || exit 14
  menu=$(win "Vantorel Menu")
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + 20)) $((Y + HEIGHT - 12)) click 1
  wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 15
  wait $pid || exit 16
}
trap 'kill -9 $pid 2>/dev/null' EXIT

# First start, empty config folder: the picker, and nothing else takes input.
start first
wait_for 30 'visible "Vantorel Language"' || exit 20
picker=$(win "Vantorel Language")
eval "$(xdotool getwindowgeometry --shell "$picker")"
import -window root "$out/windows-firstrun-picker.png"
import -window "$picker" "$out/windows-picker-before.png" || exit 21
# The German card (first row, right column) turns the picker German at once; Return confirms.
xdotool mousemove $((X + 367)) $((Y + 155)) click 1
german() {
  import -window "$picker" "$out/windows-picker-now.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$out/windows-picker-before.png" "$out/windows-picker-now.png" null: 2>&1 | cut -d' ' -f1)" != "0" ]
}
wait_for 10 german || exit 21
import -window root "$out/windows-firstrun-picker-de.png"
rm -f "$out/windows-picker-before.png" "$out/windows-picker-now.png"
xdotool key Return
wait_for 20 '! visible "Vantorel Language"' || exit 22
wait_for 20 'grep -q "languageCode.....de" "$conf" && grep -q "hasCompletedFirstRunLanguage...true" "$conf"' || exit 23
echo "PICKER ok"

# The dashboard from the context menu, moved and resized, closed with the keyboard.
menu_entry 3
wait_for 20 'visible "Vantorel Dashboard"' || exit 30
dash=$(win "Vantorel Dashboard")
import -window root "$out/windows-dashboard-menu.png"
xdotool windowmove "$dash" 150 60 windowsize "$dash" 520 720
wait_for 10 '[ "$(geometry "$dash")" = "X=150 Y=60 WIDTH=520 HEIGHT=720 SCREEN=0 " ]' || exit 31
xdotool windowfocus "$dash" key ctrl+w
wait_for 20 '! visible "Vantorel Dashboard"' || exit 32

# Reopened from the popover's pin on the CPU page: same window, same frame.
xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 34
pop=$(win "Vantorel Popover")
eval "$(xdotool getwindowgeometry --shell "$pop")"
xdotool mousemove $((X + 89)) $((Y + 28)) click 1
xdotool mousemove $((X + 297)) $((Y + 28)) click 1
wait_for 20 'visible "Vantorel Dashboard"' || exit 35
wait_for 20 '! visible "Vantorel Popover"' || exit 36
wait_for 10 '[ "$(geometry "$(win "Vantorel Dashboard")")" = "X=150 Y=60 WIDTH=520 HEIGHT=720 SCREEN=0 " ]' || exit 37
import -window root "$out/windows-dashboard-pin.png"
echo "DASHBOARD ok"

# The mini widget: floats on every desktop out of the taskbar, shows live values, is dragged.
menu_entry 5
wait_for 20 'visible "Vantorel Mini Widget"' || exit 40
mini=$(win "Vantorel Mini Widget")
xprop -id "$mini" _NET_WM_STATE | grep -q STICKY || exit 41
xprop -id "$mini" _NET_WM_STATE | grep -q SKIP_TASKBAR || exit 42
import -window "$mini" "$out/windows-mini-first.png" || exit 43
changed() {
  import -window "$mini" "$out/windows-mini-now.png" 2>/dev/null || return 1
  [ "$(compare -metric AE "$out/windows-mini-first.png" "$out/windows-mini-now.png" null: 2>&1 | cut -d' ' -f1)" != "0" ]
}
wait_for 30 changed || exit 44
rm -f "$out/windows-mini-first.png" "$out/windows-mini-now.png"
eval "$(xdotool getwindowgeometry --shell "$mini")"
xdotool mousemove $((X + 60)) $((Y + 40)) mousedown 1 mousemove $((X + 20)) $((Y + 200)) mousemove $((X - 240)) $((Y + 340)) mouseup 1
MX=$((X - 300)); MY=$((Y + 300)); MW=$WIDTH; MH=$HEIGHT
wait_for 10 '[ "$(geometry "$mini")" = "X=$MX Y=$MY WIDTH=$MW HEIGHT=$MH SCREEN=0 " ]' || exit 45
wait_for 10 'grep -q "miniWidgetX...$MX" "$conf" && grep -q "miniWidgetY...$MY" "$conf"' || exit 46
import -window root "$out/windows-mini-widget.png"
echo "MINI ok"
quit

# Second start: no picker, the mini widget where it was left, the dashboard's frame kept.
start second
wait_for 20 'visible "Vantorel Mini Widget"' || exit 50
mini=$(win "Vantorel Mini Widget")
wait_for 10 '[ "$(geometry "$mini")" = "X=$MX Y=$MY WIDTH=$MW HEIGHT=$MH SCREEN=0 " ]' || exit 51
visible "Vantorel Language" && exit 52
grep -q "First-run language picker shown" "$log" && exit 53
menu_entry 3
wait_for 20 'visible "Vantorel Dashboard"' || exit 54
wait_for 10 '[ "$(geometry "$(win "Vantorel Dashboard")")" = "X=150 Y=60 WIDTH=520 HEIGHT=720 SCREEN=0 " ]' || exit 55
import -window root "$out/windows-second-start.png"
echo "SECOND START ok"
quit
trap - EXIT
echo "DONE"
)SH";

// Drives the real program through two starts, then checks both the script's exit status and its
// progress markers.
TEST(AppWindowsLive, PickerDashboardAndMiniWidgetOnTheRealProgram) {
    // A missing tool skips the test rather than failing it, because the script cannot drive or
    // inspect windows without all four.
    for (const char* tool : {"xvfb-run", "xdotool", "import", "xprop"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    // Screenshots and the program's logs are written to the build folder, so they are still there
    // after the temporary home is removed at the end.
    const fs::path out = fs::path(VTL_BINARY_DIR);
    // The process id in the name keeps concurrent runs apart.
    const fs::path home = fs::temp_directory_path() / ("vantorel-windows-" + std::to_string(::getpid()));
    // Clearing first removes anything left by an earlier run with the same id, so the first start
    // sees an empty folder and shows the language picker.
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path script = home / "windows.sh";
    // The prelude comes first so its helpers exist before the script uses them. The temporary
    // stream is flushed and closed at the end of this statement, before the run starts.
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;

    // The two single-quoted arguments become the script's $1 (the program) and $2 (the output
    // folder).
    const auto run = vtl::testing::runUnderXvfb(script, home, fmt::format("'{}' '{}'", VTL_APP_BIN, out.string()));
    std::stringstream logs;
    // Both logs are appended to the failure message, because an exit code such as 11 says only
    // that a window never appeared, not why.
    for (const char* name : {"windows-app-first.log", "windows-app-second.log"}) {
        std::ifstream f(out / name);
        logs << "--- " << name << " ---\n" << f.rdbuf();
    }
    // WEXITSTATUS is read only for a normal exit. A run ended by a signal is reported as -1.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "script status " << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) << "\n"
        << run.output << "\n"
        << logs.str();
    // Each marker is checked on its own, so a failure shows how far the run got.
    for (const char* step : {"PICKER ok", "DASHBOARD ok", "MINI ok", "SECOND START ok", "DONE"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    // EXPECT failures do not return early, so the temporary home is removed whether or not the run
    // passed.
    fs::remove_all(home);
}

}  // namespace
