// The windows the popover opens, used with the mouse as a user would: the real program on a
// virtual X server under openbox, where the popover is kept on top without a grab (XInput 2.1).
// From the popover's settings page, About, the export's Save As, a colour dialog and the update
// check's message each open on top and wholly on the screen while the popover steps aside for
// them, a click on their buttons (through the window system, at the place the accessibility bus
// gives) does what the button says, and once they have gone the popover is back with the
// keyboard on the button that opened them; on the process page the confirmation card takes its
// Apply click, once it names the test's own child. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// Clicks the named push buttons of the running program that show, in order, with xdotool at
// the middle of the place the accessibility bus gives. With `--within X Y W H` (the popover) a
// button that lies outside is first scrolled into view with the wheel ("#colour": the first
// colour swatch).
constexpr const char* kClick = R"PY(
import subprocess

def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)

args = sys.argv[1:]
within = None
if args[0] == "--within":
    within = [int(v) for v in args[1:5]]
    args = args[5:]
for name in args:
    node = wait_for_button(name, shown=True)
    for _ in range(300):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if within is None:
            break
        wx, wy, ww, wh = within
        # Below the section bar and above the popover's bottom edge.
        if e.y >= wy + 90 and e.y + e.height <= wy + wh:
            break
        xdotool("mousemove", wx + ww // 2, wy + wh // 2, "click", 5 if e.y + e.height > wy + wh else 4)
    else:
        print("NOT IN VIEW", name)
        sys.exit(1)
    xdotool("mousemove", e.x + e.width // 2, e.y + e.height // 2, "click", 1)
    print("CLICKED", name)
)PY";

// Succeeds when the keyboard is on the running program's button named as kClick names it.
constexpr const char* kFocused = R"PY(
node = find_button(sys.argv[1], shown=True)
sys.exit(0 if node is not None and node.getState().contains(pyatspi.STATE_FOCUSED) else 1)
)PY";

constexpr const char* kScript = R"SH(
app="$1"; log="$2"; click="$3"; pick="$5"; focused="$6"
conf="$XDG_CONFIG_HOME/vantorel/defaults.json"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers=$!
wm=""
trap 'kill $wm $helpers 2>/dev/null' EXIT
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 2
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
wm_ready || exit 3
start_on_sim "$app" "$log" || exit $?
sleep 600 &
child=$!
trap 'kill -9 $pid $child 2>/dev/null; kill $wm $helpers 2>/dev/null' EXIT
strip_place
# The named windows that show (a window manager's frames and their parts have no name).
windows() { xdotool search --onlyvisible --name . 2>/dev/null | sort; }
# Opens the popover on the page whose button is named `$1`; sets PX PY PW PH.
open_page() {
  xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 1
  wait_for 20 'visible "Vantorel Popover"' || exit 20
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)")"
  PX=$X; PY=$Y; PW=$WIDTH; PH=$HEIGHT
  /usr/bin/python3 "$click" "$1" || exit 21
}
# The settings page's button `$1` opens a window of its own, on top and wholly on the screen,
# and the popover steps aside for it; its button `$2` is clicked with the mouse and closes it,
# and the popover is back with the keyboard on the button `$1` (which the click focused).
dialog() {
  open_page Settings
  before=$(windows)
  /usr/bin/python3 "$click" --within $PX $PY $PW $PH "$1" || exit 22
  wait_for 20 '[ -n "$(comm -13 <(echo "$before") <(windows))" ]' || exit 23
  wait_for 10 '! visible "Vantorel Popover"' || { echo "$1: the popover stays over it"; exit 24; }
  for w in $(comm -13 <(echo "$before") <(windows)); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$1: $(xdotool getwindowname "$w") at $X,$Y ${WIDTH}x$HEIGHT"
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 800 ] || exit 25
    dialog=$w
  done
  import -window root "$out/popover-dialog-$3.png"
  /usr/bin/python3 "$click" "$2" || exit 26
  wait_for 20 '! windows | grep -qx "$dialog"' || exit 27
  wait_for 10 'visible "Vantorel Popover"' || { echo "$1: the popover is not back"; exit 28; }
  # A swatch takes no focus from a click: the keyboard is back where it was.
  opener="$1"
  [ "$1" = "#colour" ] || wait_for 10 '/usr/bin/python3 "$focused" "$opener"' || { echo "$1: the keyboard is not back on it"; exit 29; }
  [ "$(xdotool getwindowfocus getwindowname)" = "Vantorel Popover" ] || exit 29
  echo "$1: back on its button"
  xdotool key Escape
  wait_for 10 '! visible "Vantorel Popover"' || exit 29
}
out="$4"

dialog "About Vantorel" OK about
echo "ABOUT ok"
dialog "Export history as CSV …" Save export
wait_for 20 '[ -s "$HOME/Vantorel-History.csv" ]' || exit 30
echo "SAVE AS ok"
dialog "#colour" OK colour
wait_for 20 'grep -q "colorCPU.....#" "$conf"' || exit 31
echo "COLOUR ok"
dialog "Check for Updates …" OK message
echo "MESSAGE ok"

# The process page: the child's row (the one whose confirmation names the child's pid), its
# lowest priority, and the card's Apply by mouse.
nice_of() { awk '{print $19}' "/proc/$child/stat"; }
[ "$(nice_of)" -lt 10 ] || exit 40
open_page Processes
xdotool mousemove $((PX + 120)) $((PY + 91)) click 1 type "$child"
/usr/bin/python3 "$pick" "$child" sleep || exit 41
/usr/bin/python3 "$click" Apply || exit 43
wait_for 10 '[ "$(nice_of)" = 10 ]' || exit 44
echo "CONFIRMATION ok"

kill $child
kill -TERM $pid
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 50
wait $pid || exit 51
trap - EXIT
kill $wm $helpers 2>/dev/null
echo "DONE"
)SH";

TEST(PopoverDialogsLive, EveryWindowThePopoverOpensIsOnTopAndTakesTheMouse) {
    for (const char* tool : {"xvfb-run", "xdotool", "import", "xprop", "openbox", "dbus-run-session"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";
    const fs::path out = fs::path(VTL_BINARY_DIR);
    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-dialogs-{}", ::getpid());
    fs::remove_all(home);
    vtl::testing::seedFirstRunDone(home);
    const fs::path script = home / "dialogs.sh";
    const fs::path click = home / "click.py";
    const fs::path pick = home / "pick.py";
    const fs::path focused = home / "focused.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(click) << vtl::testing::kAtspiPrelude << kClick;
    std::ofstream(pick) << vtl::testing::kAtspiPrelude << vtl::testing::kProcessRowScript;
    std::ofstream(focused) << vtl::testing::kAtspiPrelude << kFocused;

    const auto run =
        vtl::testing::runUnderXvfb(script, home,
                                   fmt::format("'{}' '{}' '{}' '{}' '{}' '{}'", VTL_APP_BIN, log.string(),
                                               click.string(), out.string(), pick.string(), focused.string()),
                                   "1280x800");
    EXPECT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, vtl::testing::fileText(log));
    for (const char* step : {"ABOUT ok", "SAVE AS ok", "COLOUR ok", "MESSAGE ok", "CONFIRMATION ok", "DONE"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    fs::remove_all(home);
}

}  // namespace
