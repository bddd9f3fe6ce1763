// The real program on a virtual X server under openbox, used by keys alone, with the
// accessibility bus (AT-SPI) telling where the keyboard is, as a screen reader hears it:
// a priority change from the focused row of a child of the test (matched by its exact pid),
// still focused after refreshes that list another process above it and drop it again,
// through the Menu key, the menu and the confirmation card, which keeps Tab to its own buttons
// and hands the keyboard back to the row; Shift+F10 and the row's ShowMenu action open the same
// menu. Then the popover is closed each way a user closes it (Escape, the strip's click, the
// strip's menu with Ctrl+) with the keyboard inside a page, and each time it opens again with
// the shown page's tab focused, where the arrows change the page. The export's Save As and
// About, opened by keys from the settings page and taken by Return, give the keyboard back to
// the button that opened them in the popover, and the file is written.
// Last, Shift+F10 and the Menu key on the tab open the strip's menu, and Ctrl+Q in the popover
// ends the program (its exact pid) with status 0. Every wait is for a condition, with a deadline.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/AtspiScript.h"
#include "ui/XvfbScript.h"

namespace {

namespace fs = std::filesystem;

// What the script asks of the running program through AT-SPI: "strip ACTION" does the strip's
// action; "focus" prints the role and name of what has the keyboard, "where" its place on the
// screen; "focused NAME" succeeds when the control of that name has it; "rowpid" prints the
// pid of the focused process row; "listed NAME" succeeds when a process row of that name is
// listed; "rowaction PID ACTION" does the action of the row of exactly that pid; "press NAME"
// presses the push button of that name.
constexpr const char* kProbe = R"PY(
import re

def focused():
    return first(lambda n: n.getState().contains(pyatspi.STATE_FOCUSED) and showing(n)
                 and n.getRoleName() not in ("window", "frame"))

def row_pid(node):
    m = re.search(r"PID (\d+)$", node.description or "")
    return m.group(1) if m else None

what, args = sys.argv[1], sys.argv[2:]
if what == "strip":
    strip = first(lambda n: n.getRoleName() == "push button" and "ShowMenu" in actions(n)[1])
    if strip is None:
        sys.exit(1)
    a, names = actions(strip)
    a.doAction(names.index(args[0]))
elif what == "focus":
    node = focused()
    print("" if node is None else node.getRoleName() + "|" + node.name)
elif what == "where":
    node = focused()
    if node is not None:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(e.x, e.y, e.width, e.height)
elif what == "focused":
    node = focused()
    sys.exit(0 if node is not None and node.name == args[0] else 1)
elif what == "rowpid":
    node = focused()
    if node is None or node.getRoleName() != "list item":
        sys.exit(1)
    print(row_pid(node))
elif what == "listed":
    sys.exit(0 if first(lambda n: n.getRoleName() == "list item" and n.name == args[0]) else 1)
elif what == "rowaction":
    row = first(lambda n: n.getRoleName() == "list item" and row_pid(n) == args[0])
    if row is None:
        sys.exit(1)
    a, names = actions(row)
    if args[1] not in names:
        sys.exit(2)
    a.doAction(names.index(args[1]))
elif what == "press":
    node = wait_for_button(args[0], shown=True)
    a, names = actions(node)
    a.doAction(0)
)PY";

constexpr const char* kScript = R"SH(
app="$1"; log="$2"; probe="$3"; out="$4"
conf="$XDG_CONFIG_HOME/vantorel/defaults.json"
mkdir -p "$(dirname "$conf")"
echo '{"displayPreferences.v3": "{\"hasCompletedFirstRunLanguage\":true,\"languageCode\":\"en\"}"}' > "$conf"
ask() { /usr/bin/python3 "$probe" "$@"; }
helpers=""; child=""
cleanup() { kill -9 ${pid:-} $child ${other:-} 2>/dev/null; kill $helpers 2>/dev/null; }
trap cleanup EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
helpers="$!"
wait_for 20 'dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1' || exit 20
openbox --sm-disable >/dev/null 2>&1 &
helpers="$helpers $!"
wm_ready || exit 21
start_on_sim "$app" "$log" || exit $?
trap cleanup EXIT
# A child of a name of its own, so that the filter lists only the test's own processes.
cp /bin/sleep "$HOME/vtl-kbd-sleep" && cp /bin/sleep "$HOME/vtl-kbd-aa" || exit 22
"$HOME/vtl-kbd-sleep" 600 &
child=$!
nice_of() { awk '{print $19}' "/proc/$child/stat"; }
[ "$(nice_of)" -lt 10 ] || exit 22
# Tab until the keyboard is on a page's control: past the tabs and the detach button.
into_page() {
  xdotool key Tab Tab
  wait_for 20 'f="$(ask focus)"; [ -n "$f" ] && [ "${f%%|*}" != "page tab" ] && [ "$f" != "push button|Als Fenster öffnen" ]' || exit 23
}
# The shown page's tab `$1` has the keyboard, and the arrow takes the next page's tab.
tab_has_keyboard() {
  wait_for 20 "ask focused '$1'" || { echo "FOCUS $(ask focus)"; exit 24; }
  xdotool key Right
  wait_for 20 'f="$(ask focus)"; [ "${f%%|*}" = "page tab" ] && [ "$f" != "page tab|$1" ]' || exit 25
  xdotool key Left
  wait_for 20 "ask focused '$1'" || exit 26
}

# The strip's press opens the popover; the arrows go to the process page.
wait_for 30 'ask strip Press' || exit 30
wait_for 20 'visible "Vantorel Popover"' || exit 31
wait_for 20 'ask focused Overview' || exit 32
for _ in $(seq 1 14); do
  ask focused Processes && break
  xdotool key Right
  wait_for 10 '[ "$(ask focus | cut -d"|" -f1)" = "page tab" ]' || exit 33
done
wait_for 10 'ask focused Processes' || exit 34

# The filter takes the child's name; Tab goes on to the list, and Down moves to the child's
# row, told by its exact pid.
into_page
wait_for 10 'ask focused Filter' || exit 35
xdotool type "vtl-kbd"
# Presses the key `$1` and waits until the keyboard has moved (to a control of another name or
# place: the icon pickers all read "Chip").
key_moves() {
  local before
  before="$(ask focus) $(ask where)"
  xdotool key "$1"
  wait_for 10 '[ "$(ask focus) $(ask where)" != "$before" ]'
}
for _ in $(seq 1 6); do
  [ "$(ask focus | cut -d"|" -f1)" = "list item" ] && break
  key_moves Tab || exit 36
done
wait_for 20 '[ "$(ask focus | cut -d"|" -f1)" = "list item" ]' || { echo "FOCUS $(ask focus)"; exit 36; }
for _ in $(seq 1 20); do
  [ "$(ask rowpid)" = "$child" ] && break
  key_moves Down || break
done
wait_for 10 '[ "$(ask rowpid)" = "$child" ]' || exit 37
echo "ROW $child"

# However long the user waits: another process comes above the row and goes again, each in a
# refresh of its own, and the keyboard stays on the child's row.
"$HOME/vtl-kbd-aa" 600 &
other=$!
wait_for 20 'ask listed vtl-kbd-aa' || exit 38
[ "$(ask rowpid)" = "$child" ] || { echo "FOCUS $(ask focus) $(ask rowpid)"; exit 38; }
kill $other
wait $other 2>/dev/null
other=""
wait_for 20 '! ask listed vtl-kbd-aa' || exit 39
[ "$(ask rowpid)" = "$child" ] || { echo "FOCUS $(ask focus) $(ask rowpid)"; exit 39; }
echo "ROW KEPT through refreshes"

# The Menu key opens the row's menu; Up takes its last entry, the lowest priority.
xdotool key Menu
wait_for 10 'visible "Vantorel Process Menu"' || exit 40
import -window root "$out/keyboard-live-menu.png"
xdotool key Up Return
wait_for 10 '! visible "Vantorel Process Menu"' || exit 41
# The card starts on Cancel; Tab and Shift+Tab go round Cancel and Apply only.
wait_for 10 'ask focused Cancel' || exit 42
xdotool key Tab
wait_for 10 'ask focused Apply' || exit 43
xdotool key Tab
wait_for 10 'ask focused Cancel' || { echo "FOCUS $(ask focus)"; exit 44; }
xdotool key shift+Tab
wait_for 10 'ask focused Apply' || exit 45
echo "CARD keeps the keyboard"
import -window root "$out/keyboard-live-confirm.png"
xdotool key Return
wait_for 10 '[ "$(nice_of)" = 10 ]' || exit 46
echo "RENICE ok"
wait_for 10 '[ "$(ask rowpid)" = "$child" ]' || { echo "FOCUS $(ask focus)"; exit 47; }
echo "BACK on the row"

# Shift+F10 opens the same menu, and Escape closes the menu alone.
xdotool key shift+F10
wait_for 10 'visible "Vantorel Process Menu"' || exit 50
xdotool key Escape
wait_for 10 '! visible "Vantorel Process Menu"' || exit 51
visible "Vantorel Popover" || exit 52
# A screen reader opens it by the row's action.
ask rowaction "$child" ShowMenu || exit 53
wait_for 10 'visible "Vantorel Process Menu"' || exit 54
xdotool key Escape
wait_for 10 '! visible "Vantorel Process Menu"' || exit 55
echo "MENU by Shift+F10 and by action"

# Escape with the keyboard in the list closes the popover; it opens on the page's tab.
wait_for 10 '[ "$(ask rowpid)" = "$child" ]' || exit 60
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 61
ask strip Press || exit 62
wait_for 20 'visible "Vantorel Popover"' || exit 63
tab_has_keyboard Processes
echo "REOPENED after Escape"

# The strip's click closes it with the keyboard in the filter, and opens it again.
into_page
strip_place
xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 1
wait_for 20 '! visible "Vantorel Popover"' || exit 64
xdotool mousemove $((SX + 8)) $((SY + SH / 2)) click 1
wait_for 20 'visible "Vantorel Popover"' || exit 65
tab_has_keyboard Processes
echo "REOPENED after the strip"

# Ctrl+, in the strip's menu opens the settings page, on its tab.
into_page
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 66
ask strip ShowMenu || exit 67
wait_for 20 'visible "Vantorel Menu"' || exit 68
xdotool key ctrl+comma
wait_for 20 'visible "Vantorel Popover"' || exit 69
tab_has_keyboard Settings
echo "REOPENED after Ctrl+,"

# A dialog opened from the page by keys: the popover steps aside while it is up and comes back
# with the keyboard on the button that opened it. About's OK by Return; the export's Save As
# taken by Return writes its file. Both are reached backwards from the tab, near the page's end.
rm -f "$HOME/Vantorel-History.csv"
for opener in "About Vantorel" "Export history as CSV …"; do
  for _ in $(seq 1 12); do
    ask focused "$opener" && break
    key_moves shift+Tab || break
  done
  wait_for 10 "ask focused '$opener'" || { echo "FOCUS $(ask focus)"; exit 70; }
  xdotool key space
  wait_for 20 '! visible "Vantorel Popover"' || exit 71
  wait_for 20 '[ "$(xdotool getwindowfocus getwindowname)" != "Vantorel Popover" ] && xdotool getwindowfocus getwindowname | grep -q -e "Save As" -e "About Vantorel"' || exit 72
  import -window root "$out/keyboard-live-dialog-$(echo "$opener" | cut -c1-5).png"
  xdotool key Return
  wait_for 20 'visible "Vantorel Popover"' || { echo "$opener: the popover is not back"; exit 73; }
  wait_for 20 "ask focused '$opener'" || { echo "$opener: FOCUS $(ask focus)"; exit 74; }
  [ "$(xdotool getwindowfocus getwindowname)" = "Vantorel Popover" ] || exit 75
  echo "BACK on $opener"
done
wait_for 20 '[ -s "$HOME/Vantorel-History.csv" ]' || exit 76
head -1 "$HOME/Vantorel-History.csv" | grep -q '^timestamp,cpu_percent' || exit 77
echo "SAVED by Return"
# Escape closes it from there; it opens again on the settings' tab.
xdotool key Escape
wait_for 20 '! visible "Vantorel Popover"' || exit 78
ask strip Press || exit 79
wait_for 20 'visible "Vantorel Popover"' || exit 79
tab_has_keyboard Settings
echo "REOPENED after a dialog"

# Shift+F10 and the Menu key on the tab open the strip's menu over the popover; Escape closes
# the menu alone and the keyboard is back on the tab.
for menukey in shift+F10 Menu; do
  xdotool key "$menukey"
  wait_for 10 'visible "^Vantorel Menu$"' || { echo "NO MENU by $menukey"; exit 80; }
  [ "$menukey" = Menu ] || import -window root "$out/keyboard-live-strip-menu.png"
  xdotool key Escape
  wait_for 10 '! visible "^Vantorel Menu$"' || exit 81
  visible "Vantorel Popover" || exit 82
  wait_for 10 "ask focused Settings" || { echo "FOCUS $(ask focus)"; exit 83; }
done
echo "STRIP MENU by keys"

# Ctrl+Q quits: the program itself ends, with status 0.
kill $child
xdotool key ctrl+q
wait_for 30 '! kill -0 $pid 2>/dev/null' || exit 84
wait $pid
status=$?
pid=""
echo "QUIT status $status"
[ "$status" = 0 ] || exit 85
echo "DONE"
)SH";

TEST(KeyboardOnlyLive, APriorityChangeByKeysAloneAndThePopoverReopensOnItsPagesTab) {
    for (const char* tool : {"xdotool", "dbus-run-session", "openbox", "xprop", "import"})
        if (!vtl::testing::onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0 ||
        !fs::exists("/usr/libexec/at-spi-bus-launcher"))
        GTEST_SKIP() << "python3-pyatspi or at-spi2-core is not installed";
    errno = 0;
    if (const int nice = ::getpriority(PRIO_PROCESS, 0); errno == 0 && nice >= 10)
        GTEST_SKIP() << "the test runs at nice " << nice
                     << ": the lowest priority the menu offers (nice 10) would change nothing";

    const fs::path home = fs::temp_directory_path() / fmt::format("vantorel-keyboard-{}", ::getpid());
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path script = home / "run.sh";
    const fs::path probe = home / "probe.py";
    const fs::path log = home / "app.log";
    std::ofstream(script) << vtl::testing::kXvfbScriptPrelude << kScript;
    std::ofstream(probe) << vtl::testing::kAtspiPrelude << kProbe;

    const auto run = vtl::testing::runUnderXvfb(
        script, home, fmt::format("'{}' '{}' '{}' '{}'", VTL_APP_BIN, log.string(), probe.string(), VTL_BINARY_DIR),
        "1280x800");
    const std::string appLog = vtl::testing::fileText(log);
    ASSERT_TRUE(vtl::testing::succeeded(run)) << vtl::testing::failureReport(run, appLog);
    for (const char* step :
         {"ROW KEPT through refreshes", "CARD keeps the keyboard", "RENICE ok", "BACK on the row",
          "MENU by Shift+F10 and by action", "REOPENED after Escape", "REOPENED after the strip",
          "REOPENED after Ctrl+,", "BACK on Export history as CSV …", "BACK on About Vantorel", "SAVED by Return",
          "REOPENED after a dialog", "STRIP MENU by keys", "QUIT status 0", "DONE"})
        EXPECT_NE(run.output.find(step), std::string::npos) << step << "\n" << run.output;
    EXPECT_NE(appLog.find("renice succeeded"), std::string::npos) << appLog;
    for (const char* line : {"User requested quit with Ctrl+Q", "Vantorel terminating"})
        EXPECT_NE(appLog.find(line), std::string::npos) << line << "\n" << appLog;
    fs::remove_all(home);
}

}  // namespace
