// The real program on a virtual X server under a real window manager (openbox, xfwm4), with
// panels, a full-screen window, plain windows and monitors made by a stand-in client: the strip
// follows the panels' reserved areas as they come, grow and go, and the primary monitor as it
// changes; its reservation is counted from the root window's top, covers its own monitor only
// and is where the strip is; the mini widget keeps clear of the strip wherever it goes, and the
// dashboard opens on the strip's monitor; a full-screen window covers the strip and the mini
// widget; the popover hangs under the strip, follows it, fits a short monitor, and the click on
// another window that closes it reaches that window. Screenshots are left in the build folder.
// Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// The stand-in desktop and the looks at the strip that every script here shares.
constexpr const char* kDeskPrelude = R"SH(
app="$1"; tool="$2"; out="$3"
coproc DESK { "$tool"; }
# One command to the stand-in desktop; it answers once the X server has taken it.
desk() {
  echo "$*" >&"${DESK[1]}"
  IFS= read -r -t 20 reply <&"${DESK[0]}" || { echo "DESK no answer: $*"; return 1; }
  case "$reply" in ok*) return 0 ;; *) echo "DESK: $reply"; return 1 ;; esac
}
geometry() { xdotool getwindowgeometry --shell "$1" | grep -v -e WINDOW= -e SCREEN= | tr '\n' ' '; }
# The strip's top and right edge (one past its last column), as the X server has it.
strip_at() {
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  [ "$Y" = "$1" ] && [ $((X + WIDTH)) = "$2" ] && [ "$HEIGHT" = 24 ]
}
strut() { xprop -id "$strip" _NET_WM_STRUT_PARTIAL | sed 's/.*= //'; }
# The reservation reaches from the root's top to the strip's bottom, over the strip's width.
strut_ok() {
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  [ "$(strut)" = "0, 0, $((Y + HEIGHT)), 0, 0, 0, 0, 0, $X, $((X + WIDTH - 1)), 0, 0" ]
}
# The mini widget, never dragged, keeps its own place as the strip moves: 40 px below the strip
# and 20 px in from the right edge of the strip's monitor, clear of the strip.
mini_clear() {
  local m; m=$(xdotool search --onlyvisible --name "Vantorel Mini Widget" | head -1)
  [ -n "$m" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  local sx=$X sy=$Y sw=$WIDTH sh=$HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$m")"
  [ "$Y" = $((sy + sh + 40)) ] && [ $((X + WIDTH)) = $((sx + sw - 20)) ]
}
check() {  # name, top, right
  wait_for 10 "strip_at $2 $3" || { echo "$1: strip at $(geometry "$strip")"; exit 20; }
  wait_for 10 strut_ok || { echo "$1: strut $(strut) for $(geometry "$strip")"; exit 21; }
  wait_for 10 mini_clear ||
    { echo "$1: mini widget at $(geometry "$(xdotool search --onlyvisible --name "Vantorel Mini Widget" | head -1)")"; exit 27; }
  echo "$1 ok"
}
# The strip names no window it would be transient for: the toolkit's hidden client leader is
# none a window manager manages.
not_transient() {
  xprop -id "$strip" WM_TRANSIENT_FOR | grep -q "not found" ||
    { echo "strip: $(xprop -id "$strip" WM_TRANSIENT_FOR)"; return 1; }
}
workarea_top() { [ "$(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f2 | tr -d ' ')" = "$1" ]; }
popover_at() {  # top, right edge, most height
  local p; p=$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)
  [ -n "$p" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$p")"
  [ "$Y" = "$1" ] && [ $((X + WIDTH)) = "$2" ] && [ "$HEIGHT" -le "$3" ]
}
popover_must_be() {  # top, right edge, most height, status to end with
  wait_for 10 "popover_at $1 $2 $3" ||
    { echo "popover at $(geometry "$(xdotool search --onlyvisible --name "Vantorel Popover")")"; exit "$4"; }
}
# Opens the popover and waits until it has the keyboard, so that an Escape goes to it.
popover_has_keys() { [ "$(xdotool getwindowfocus)" = "$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)" ]; }
open_popover() {
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  xdotool mousemove $((X + 8)) $((Y + 12)) click 1
  wait_for 20 'visible "Vantorel Popover"' && wait_for 10 popover_has_keys
}
# The program ends on SIGTERM with status 0; at the end the window manager goes too.
stop() {
  kill -TERM $pid
  wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 60
  wait $pid || exit 61
}
finish() {
  stop
  trap - EXIT
  kill $wm 2>/dev/null
  echo "DONE"
}
)SH";

// The openbox scenario, run as one script against the program started before any panel. The
// expected numbers follow from a 24-pixel strip. Alone, the work area's top is 24; under a
// 27-pixel panel it is 51. When the panel grows to 36, the full-width legacy strut is 60, and the
// popover hangs at 60 with its right edge on 1600. On the monitor at y 200 with a 30-pixel panel,
// the strip sits at 230 and the popover at 254. On the 500-tall monitor, the popover starts at 54
// and is at most 446 tall. Each failure exits with its own status.
constexpr const char* kScript = R"SH(
log="$out/desktop-app.log"
openbox --sm-disable >"$out/desktop-openbox.log" 2>&1 &
wm=$!
wm_ready || exit 5
start_on_sim "$app" "$log" || exit $?
trap 'kill -9 $pid $wm 2>/dev/null' EXIT

# Started before the panel: at the top, then under the panel when it comes, grows and goes.
check "ALONE" 0 1600
not_transient || exit 26
wait_for 10 'workarea_top 24' || exit 22
desk panel P 0 0 1600 27 || exit 6
check "PANEL CAME" 27 1600
wait_for 10 'workarea_top 51' || exit 23
import -window root "$out/desktop-below-panel.png"
desk resize P 36 || exit 6
check "PANEL GREW" 36 1600
xprop -id "$strip" _NET_WM_STRUT | grep -q "= 0, 0, 60, 0" || { echo "one monitor: $(xprop -id "$strip" _NET_WM_STRUT)"; exit 24; }

# The popover hangs under the strip, right edges together; a click on another program's
# window closes it and reaches that window.
desk window W 100 500 300 200 || exit 6
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + 12)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 30
pop=$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)
eval "$(xdotool getwindowgeometry --shell "$pop")"
[ "$Y" = 60 ] && [ $((X + WIDTH)) = 1600 ] || { echo "popover at $(geometry "$pop")"; exit 31; }
import -window root "$out/desktop-popover.png"
desk clicks W || exit 6
[ "$reply" = "ok 0" ] || exit 32
xdotool mousemove 250 600 click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 33
wait_for 10 'desk clicks W && [ "$reply" = "ok 1" ]' || { echo "the click did not arrive: $reply"; exit 34; }
# A second click on the strip opens it again; a click on the strip closes it.
eval "$(xdotool getwindowgeometry --shell "$strip")"
xdotool mousemove $((X + 8)) $((Y + 12)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 35
xdotool click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 36
desk close W || exit 6
echo "POPOVER ok"

# An open popover follows the strip when the panel above grows, and back.
open_popover || exit 37
desk resize P 48 || exit 6
check "PANEL GREW UNDER THE POPOVER" 48 1600
popover_must_be 72 1600 540 38
import -window root "$out/desktop-popover-followed.png"
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 39
desk resize P 36 || exit 6
check "PANEL BACK" 36 1600

# A full-screen window covers the strip and the mini widget, as it covers the panel.
wait_for 30 'visible "Vantorel Mini Widget"' || exit 40
mini=$(xdotool search --onlyvisible --name "Vantorel Mini Widget" | head -1)
above() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
wait_for 10 'above $mini' || exit 41
above "$strip" && exit 42
desk fullscreen F || exit 6
full=$(xdotool search --name "^F$" | head -1)
# Later in the stacking list is higher.
stacked_over() {
  local list; list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ',' '\n' | tr -d ' ')
  local a b; a=$(echo "$list" | grep -n -i "$(printf '0x%x' "$1")$" | cut -d: -f1)
  b=$(echo "$list" | grep -n -i "$(printf '0x%x' "$2")$" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -gt "$b" ]
}
wait_for 10 '[ "$(xdotool getactivewindow)" = "$full" ]' || exit 43
wait_for 10 '! above $mini' || exit 44
wait_for 10 'stacked_over $full $mini && stacked_over $full $strip' || exit 45
import -window root "$out/desktop-fullscreen.png"
desk close F || exit 6
wait_for 10 'above $mini' || exit 46
echo "FULLSCREEN ok"

# The panel goes: the strip goes back up.
desk close P || exit 6
check "PANEL WENT" 0 1600

# Two monitors, the primary one lower than the top of the desktop, with its own panel: the
# strip goes under that panel, the reservation counts from the root's top, and no older
# full-width reservation claims the other monitor.
desk monitor LEFT 0 0 1000 1000 0 || exit 6
desk monitor RIGHT 1000 200 600 800 1 || exit 6
check "SECOND MONITOR" 200 1600
desk panel Q 1000 200 600 30 || exit 6
check "ITS PANEL" 230 1600
wait_for 10 '! xprop -id "$strip" _NET_WM_STRUT | grep -q "="' || { echo "legacy: $(xprop -id "$strip" _NET_WM_STRUT)"; exit 50; }
open_popover || exit 51
pop=$(xdotool search --onlyvisible --name "Vantorel Popover" | head -1)
eval "$(xdotool getwindowgeometry --shell "$pop")"
[ "$Y" = 254 ] && [ $((X + WIDTH)) = 1600 ] || { echo "popover at $(geometry "$pop")"; exit 52; }
import -window root "$out/desktop-two-monitors.png"
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 53
# The dashboard opens on the strip's monitor, which is not the first one.
strip_place
menu_entry 3
wait_for 20 'visible "Vantorel Dashboard"' || exit 57
dash=$(xdotool search --onlyvisible --name "Vantorel Dashboard" | head -1)
on_strips_monitor() {
  eval "$(xdotool getwindowgeometry --shell "$dash")"
  local cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
  [ "$cx" -ge 1000 ] && [ "$cx" -lt 1600 ] && [ "$cy" -ge 230 ] && [ "$cy" -lt 1000 ]
}
wait_for 10 on_strips_monitor || { echo "dashboard at $(geometry "$dash")"; exit 58; }
import -window root "$out/desktop-two-monitors-dashboard.png"
xdotool windowactivate "$dash" key ctrl+w
wait_for 20 '! visible "Vantorel Dashboard"' || exit 59
echo "DASHBOARD ON THE STRIP'S MONITOR ok"
# The primary monitor changes: the strip follows it; the panel of the other one is not ours.
desk monitor LEFT 0 0 1000 1000 1 || exit 6
check "PRIMARY CHANGED" 0 1000
desk panel T 0 0 1000 40 || exit 6
check "PRIMARY'S PANEL" 40 1000
# Back to one monitor (the right one's panel goes with it): the strip at its right edge.
desk close Q || exit 6
desk delmonitor LEFT || exit 6
desk delmonitor RIGHT || exit 6
check "ONE MONITOR AGAIN" 40 1600
import -window root "$out/desktop-one-monitor-again.png"

# A primary monitor 500 pixels tall under its panel: the popover neither covers the panel nor
# runs off the monitor; its pages scroll in what room there is.
desk close T || exit 6
desk monitor LEFT 0 0 1000 1000 0 || exit 6
desk monitor SHORT 1000 0 600 500 1 || exit 6
desk panel R 1000 0 600 30 || exit 6
check "SHORT MONITOR" 30 1600
open_popover || exit 54
popover_must_be 54 1600 446 55
import -window root "$out/desktop-short-monitor.png"
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 56
finish
)SH";

// Started after a panel, sharing one processor with a busy loop, eight times: each time the
// reservation is where the strip is, once the strip has its place, and the strip's menu opens
// under the strip. Then the same start at a scale of 1.5, whose strip ends on the screen's last
// column; then a panel that reserves no room, below which the strip goes, and another user's
// strip, for which it does not make way.
constexpr const char* kLoadScript = R"SH(
openbox --sm-disable >"$out/desktop-load-openbox.log" 2>&1 &
wm=$!
wm_ready || exit 5
desk panel P 0 0 1600 31 || exit 6
# From here the script, the busy loop and the program share one processor.
mask=$(taskset -p $$ | sed 's/.*: //')
taskset -pc "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" $$ >/dev/null || exit 9
sh -c 'while :; do :; done' &
busy=$!
trap 'kill -9 ${pid:-} $busy $wm 2>/dev/null' EXIT
# The strip's menu opens under the strip in every start: 4 px below it, across from it (pushed
# left only as far as the screen's edge needs), never at the screen's corner.
menu_under_strip() {
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  local sx=$X sy=$Y sw=$WIDTH sh=$HEIGHT m
  xdotool mousemove $((sx + 8)) $((sy + sh / 2)) click 3
  wait_for 20 'visible "Vantorel Menu"' || { echo "$1: no menu"; return 1; }
  m=$(xdotool search --onlyvisible --name "Vantorel Menu" | head -1)
  eval "$(xdotool getwindowgeometry --shell "$m")"
  echo "$1: menu at $X,$Y ${WIDTH}x$HEIGHT, strip at $sx,$sy ${sw}x$sh"
  [ "$1" = "START 1" ] && import -window root "$out/desktop-strip-menu.png"
  xdotool key Escape
  wait_for 20 '! visible "Vantorel Menu"' || return 1
  [ "$Y" = $((sy + sh + 4)) ] && [ $((X + WIDTH)) -gt "$sx" ] && [ "$X" -lt $((sx + sw)) ] && [ $((X + WIDTH)) -le 1600 ]
}
for run in 1 2 3 4 5 6 7 8; do
  start_on_sim "$app" "$out/desktop-load-app.log" || exit $?
  trap 'kill -9 ${pid:-} $busy $wm 2>/dev/null' EXIT
  check "START $run" 31 1600
  menu_under_strip "START $run" || exit 25
  stop
done
kill $busy
taskset -p "$mask" $$ >/dev/null
QT_SCALE_FACTOR=1.5 start_on_sim "$app" "$out/desktop-load-app.log" || exit $?
trap 'kill -9 ${pid:-} $wm 2>/dev/null' EXIT
# Whole pixels of the toolkit land on every other device pixel at 1.5: the strip may end one
# column short of the edge, or start one row below the panel, never past either.
ends_inside() {
  eval "$(xdotool getwindowgeometry --shell "$strip")"
  [ $((X + WIDTH)) -le 1600 ] && [ $((X + WIDTH)) -ge 1599 ] && [ "$Y" -ge 31 ] && [ "$Y" -le 32 ]
}
wait_for 10 ends_inside || { echo "at 1.5: strip at $(geometry "$strip")"; exit 30; }
wait_for 10 strut_ok || { echo "at 1.5: strut $(strut) for $(geometry "$strip")"; exit 31; }
import -window root "$out/desktop-scaled.png"
echo "SCALED ok"
stop
start_on_sim "$app" "$out/desktop-load-app.log" || exit $?
trap 'kill -9 ${pid:-} $wm 2>/dev/null' EXIT
desk close P || exit 6
desk dock B 0 0 1600 30 || exit 6
check "BARE DOCK" 30 1600
desk strip S 1200 30 200 24 || exit 6
desk resize B 40 || exit 6
check "BARE DOCK GREW, ANOTHER STRIP BESIDE" 40 1600
import -window root "$out/desktop-bare-dock.png"
finish
)SH";

// Under xfwm4: the keyboard goes back to the window that had it when Escape or the strip closes
// the popover (xfwm4 leaves it on the strip), but stays with a window clicked to close it; an
// open popover follows the strip when the panel grows.
constexpr const char* kXfwmScript = R"SH(
xfwm4 --compositor=off --replace >"$out/desktop-xfwm4.log" 2>&1 &
wm=$!
wm_ready || exit 5
desk panel P 0 0 1600 27 || exit 6
start_on_sim "$app" "$out/desktop-xfwm4-app.log" || exit $?
trap 'kill -9 $pid $wm 2>/dev/null' EXIT
check "UNDER THE PANEL" 27 1600
not_transient || exit 26
desk window W 100 300 400 300 || exit 6
desk window V 700 300 400 300 || exit 6
w=$(xdotool search --name "^W$" | head -1); v=$(xdotool search --name "^V$" | head -1)
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
xdotool mousemove 300 450 click 1
wait_for 10 "active_is $w" || exit 30
open_popover || exit 31
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 32
wait_for 10 "active_is $w" || { echo "after Escape the active window is $(xdotool getactivewindow)"; exit 33; }
open_popover || exit 34
xdotool click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 35
wait_for 10 "active_is $w" || { echo "after the strip's click the active window is $(xdotool getactivewindow)"; exit 36; }
echo "FOCUS BACK ok"
open_popover || exit 37
xdotool mousemove 900 450 click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 38
wait_for 10 "active_is $v" || exit 39
echo "FOCUS CLICKED ok"
open_popover || exit 40
desk resize P 45 || exit 6
check "PANEL GREW UNDER THE POPOVER" 45 1600
popover_must_be 69 1600 540 41
import -window root "$out/desktop-xfwm4-followed.png"
echo "FOLLOWED ok"
finish
)SH";

// One desktop scenario for runOnDesktop: the script body, the tools it needs beyond the common
// ones, and the progress lines that must appear in its output.
struct DesktopRun {
    // Goes into the temporary home folder's name, together with the process id.
    const char* name;
    const char* script;
    // Checked on PATH before anything starts; a missing tool skips the test rather than failing
    // it.
    std::vector<const char*> tools;
    // Lines the script echoes as it passes each stage, such as "PANEL CAME ok"; the script prints
    // them only after that stage's checks have held.
    std::vector<const char*> steps;
};

// Checks the tools and builds a throwaway home with a ready configuration. It then writes the
// script and runs it under a 1600x1000 virtual X server. Finally it reports the status, output and
// program logs, and looks for each step line.
void runOnDesktop(const DesktopRun& r) {
#ifndef VTL_FAKE_DESKTOP
    (void)r;
    GTEST_SKIP() << "built without X11 support";
#else
    // Every script needs these four: xvfb-run for the X server, xdotool to find, move and click
    // windows, import for screenshots, and xprop for window and root properties.
    for (const char* tool : {"xvfb-run", "xdotool", "import", "xprop"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    for (const char* tool : r.tools)
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    // The screenshots and logs, kept for a look in a folder of their own.
    const fs::path out = fs::path(VTL_BINARY_DIR) / "desktop-placement";
    fs::create_directories(out);
    // Named by scenario and process id; remove_all first clears whatever an earlier process with
    // the same id left behind.
    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-{}-{}", r.name, ::getpid());
    fs::remove_all(home);
    fs::create_directories(home / "config" / "vantorel");
    // The stored preferences mark the first-run language choice as done and turn the mini widget
    // on. The program then starts straight into the strip and the mini widget that mini_clear and
    // the full-screen step look for.
    std::ofstream(home / "config" / "vantorel" / "defaults.json")
        << R"({"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"miniWidgetEnabled\":true}"})";
    const fs::path script = home / "desktop.sh";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kDeskPrelude << r.script;

    // The three arguments are quoted for the shell and become the script's $1 to $3. The 1600x1000
    // screen is what the scripts' expected edges assume: a right edge of 1600 and a root height of
    // 1000.
    const auto run = vtl::testing::runUnderXvfb(
        script, home, fmt::format("'{}' '{}' '{}'", VTL_APP_BIN, VTL_FAKE_DESKTOP, out.string()), "1600x1000");
    std::stringstream logs;
    // Whichever program logs exist are appended, so a failure report carries the program's own
    // output next to the script's.
    for (const char* name : {"desktop-app.log", "desktop-load-app.log", "desktop-xfwm4-app.log"}) {
        std::ifstream f(out / name);
        if (f) logs << "--- " << name << " ---\n" << f.rdbuf();
    }
    // Passes only on a normal exit with status 0. A script ended by a signal is reported as status
    // -1; otherwise the script's own exit code names the step that failed.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "script status " << (WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) << "\n"
        << run.output << "\n"
        << logs.str();
    // Each step line is checked on its own, so the report names every stage whose line is absent.
    for (const char* step : r.steps) EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    // Reached whatever the expectations found, since EXPECT_* does not return early; only the
    // output folder stays behind.
    fs::remove_all(home);
#endif
}

// The openbox scenario: panels that come, grow and go; the popover opened, followed and closed; a
// full-screen window; two monitors with a changing primary; and a short monitor.
TEST(DesktopPlacementLive, StripFollowsPanelsMonitorsAndFullScreenUnderOpenbox) {
    runOnDesktop({"desktop",
                  kScript,
                  {"openbox"},
                  {"PANEL CAME ok", "PANEL GREW ok", "POPOVER ok", "PANEL GREW UNDER THE POPOVER ok", "PANEL BACK ok",
                   "FULLSCREEN ok", "PANEL WENT ok", "ITS PANEL ok", "DASHBOARD ON THE STRIP'S MONITOR ok",
                   "PRIMARY CHANGED ok", "PRIMARY'S PANEL ok", "ONE MONITOR AGAIN ok", "SHORT MONITOR ok", "DONE"}});
}

// Eight starts after a 31-pixel panel, with the script, a busy loop and the program pinned by
// taskset to one processor, each checked for strip, reservation, mini widget and menu. Then comes
// one start at scale 1.5, where the strip's right edge must be 1599 or 1600 and its top 31 or 32,
// and finally a dock that reserves no room.
TEST(DesktopPlacementLive, StartedAfterAPanelUnderLoadItReservesWhereItIs) {
    runOnDesktop(
        {"desktop-load",
         kLoadScript,
         {"openbox", "taskset"},
         {"START 1 ok", "START 8 ok", "SCALED ok", "BARE DOCK ok", "BARE DOCK GREW, ANOTHER STRIP BESIDE ok", "DONE"}});
}

// Under xfwm4 it checks where the keyboard goes when the popover is closed by Escape, by the strip
// or by a click on another window, and that the popover follows a growing panel. dbus-run-session
// must also be installed.
TEST(DesktopPlacementLive, UnderXfwm4TheKeyboardGoesBackAndThePopoverFollows) {
    runOnDesktop({"desktop-xfwm4",
                  kXfwmScript,
                  {"xfwm4", "dbus-run-session"},
                  {"UNDER THE PANEL ok", "FOCUS BACK ok", "FOCUS CLICKED ok", "FOLLOWED ok", "DONE"}});
}

}  // namespace
